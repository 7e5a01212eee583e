// The libcurl client against a local HTTPS server that trusts a throw-away authority.
#include "platform/linux/http_client_curl.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "test_https_server.h"

namespace sayloom::platform {
namespace {

using namespace std::chrono_literals;
using testing::TestHttpsServer;

// A view over the text's own bytes, not a copy. The text must outlive any request that holds this
// span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class HttpClientCurlTest : public ::testing::Test {
 protected:
  // One server serves the whole suite. If it fails to start, server_ stays null and the check in
  // SetUp stops every test.
  static void SetUpTestSuite() {
    auto started = TestHttpsServer::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    server_ = std::move(*started);
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    // Drains the requests recorded by earlier tests, so each test's counts start at zero.
    server_->take_requests();
  }

  // A new factory and client are made on every call, so trust_ca and options apply to this send
  // only.
  static HttpResponse send(const HttpRequest& request, HttpClientOptions options = patient(),
                           bool trust_ca = true) {
    auto factory = HttpClientFactoryCurl::for_tests(server_->routing(trust_ca));
    auto client = factory->create_client(options);
    EXPECT_TRUE(client.has_value());
    return (*client)->send(request);
  }

  // Patient time-outs by default, so that a loaded machine's slow test server never passes for
  // a stalled one; the cases that stall on purpose take the short ones to stay quick.
  static HttpClientOptions patient() {
    HttpClientOptions options;
    options.connect_timeout = 10s;
    options.operation_timeout = 10s;
    return options;
  }
  // Short time-outs for the cases that stall on purpose: 500 ms for the operation.
  static HttpClientOptions fast() {
    HttpClientOptions options;
    options.connect_timeout = 2s;
    options.operation_timeout = 500ms;
    return options;
  }

  // The method is left at its default, which arrives as POST in the first test. This host is
  // reached only through the connect_to mapping of the test routing.
  static HttpRequest post(std::string path) {
    HttpRequest request;
    request.url = "https://test.sayloom.invalid" + path;
    return request;
  }

  static inline std::unique_ptr<TestHttpsServer> server_;
};

TEST_F(HttpClientCurlTest, SendsRawBodyWithHeadersInOrder) {
  server_->set_replies(R"({"*": {"status": 201, "body": "created"}})");
  HttpRequest request = post("/upload?x=1");
  request.bearer_token = "token-123";
  request.headers = {{"X-First", "1"},
                     {"Content-Type", "audio/wav; codecs=audio/pcm"},
                     {"Accept", "application/json"}};
  // A 100,000-byte body. It must still go out without an Expect header, which the test checks
  // below.
  const std::string body(100'000, 'w');
  request.raw_body = bytes_of(body);

  const HttpResponse response = send(request);
  EXPECT_TRUE(response.ok()) << response.error_detail;
  EXPECT_TRUE(response.head_received);
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "created");

  const auto requests = server_->take_requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& got = requests[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, "/upload?x=1");
  EXPECT_EQ(got.header("Host"), "test.sayloom.invalid");
  EXPECT_EQ(got.header("Authorization"), "Bearer token-123");
  EXPECT_EQ(got.header("Content-Type"), "audio/wav; codecs=audio/pcm");
  EXPECT_EQ(got.header("Expect"), std::nullopt);
  EXPECT_EQ(text_of(got.body), body);
  // Keeps only the four headers of interest, in the order they were received. The Authorization
  // header built from bearer_token comes first, and the caller's headers keep their given order
  // after it.
  std::vector<std::string> order;
  for (const auto& [name, value] : got.headers) {
    if (name == "Authorization" || name == "X-First" || name == "Content-Type" ||
        name == "Accept") {
      order.push_back(name);
    }
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"Authorization", "X-First", "Content-Type", "Accept"}));
}

TEST_F(HttpClientCurlTest, SendsMultipartPartsInOrder) {
  // 300,000 bytes, all 0x01.
  const std::string file(300'000, '\x01');
  HttpRequest request = post("/form");
  // A file part with a name and a type, a plain field, and a field with an empty span. All three
  // must arrive in order, and the empty field still arrives as a part.
  request.multipart = {{"file", "a.wav", "audio/wav", bytes_of(file)},
                       {"model", std::nullopt, std::nullopt, bytes_of("m-1")},
                       {"empty", std::nullopt, std::nullopt, {}}};
  const HttpResponse response = send(request);
  EXPECT_TRUE(response.ok()) << response.error_detail;

  const auto requests = server_->take_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
  const auto& parts = requests[0].parts;
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "file");
  EXPECT_EQ(parts[0].file_name, "a.wav");
  EXPECT_EQ(parts[0].content_type, "audio/wav");
  EXPECT_EQ(text_of(parts[0].data), file);
  EXPECT_EQ(parts[1].name, "model");
  EXPECT_EQ(parts[1].file_name, std::nullopt);
  EXPECT_EQ(parts[1].content_type, std::nullopt);
  EXPECT_EQ(text_of(parts[1].data), "m-1");
  EXPECT_EQ(parts[2].name, "empty");
  EXPECT_TRUE(parts[2].data.empty());
}

TEST_F(HttpClientCurlTest, ErrorStatusesAreRepliesNotFailures) {
  // Each reply also carries a Location header, which the default options do not follow.
  for (int status : {302, 401, 404, 429, 500}) {
    server_->set_replies(
        R"({"*": {"status": )" + std::to_string(status) +
        R"(, "body": "no", "headers": [["Location", "https://test.sayloom.invalid/next"]]}})");
    const HttpResponse response = send(post("/status"));
    // ok() means the exchange completed. A 4xx or 5xx status is reported in status, not turned
    // into an error.
    EXPECT_TRUE(response.ok()) << status << response.error_detail;
    EXPECT_TRUE(response.head_received) << status;
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.body, "no") << status;
  }
  // Without following, one request per call.
  EXPECT_EQ(server_->take_requests().size(), 5u);
}

TEST_F(HttpClientCurlTest, FollowsOnlyHttpsRedirectsWhenAsked) {
  server_->set_replies(R"({
      "/start": {"status": 302, "headers": [["Location", "https://test.sayloom.invalid/next"]]},
      "/plain": {"status": 302, "headers": [["Location", "http://test.sayloom.invalid/next"]]},
      "/next": {"status": 200, "body": "arrived"},
      "*": {"status": 500}})");
  HttpClientOptions following = patient();
  // Following redirects needs a nonzero max_redirects.
  following.max_redirects = 10;
  HttpRequest request = post("/start");
  request.method = "GET";
  int heads = 0;
  // The comma expression counts the call and then returns true, so the exchange goes on.
  request.on_head = [&](int) { return ++heads, true; };
  const HttpResponse response = send(request, following);
  EXPECT_TRUE(response.ok()) << response.error_detail;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "arrived");
  EXPECT_EQ(heads, 1);  // only the final head counts
  // One request for /start and one for /next.
  EXPECT_EQ(server_->take_requests().size(), 2u);

  // A redirect from https to plain http is refused with kOther before any head is taken. Only the
  // first request reaches the server.
  HttpRequest downgrade = post("/plain");
  downgrade.method = "GET";
  const HttpResponse refused = send(downgrade, following);
  EXPECT_EQ(refused.error, HttpErrorKind::kOther);
  EXPECT_FALSE(refused.head_received);
  EXPECT_EQ(server_->take_requests().size(), 1u);
}

// Each of these is rejected as kInvalid before any connection is made. The URL must be https, and
// a CR or LF in the bearer token or in any header value is refused.
TEST_F(HttpClientCurlTest, RefusesPlainHttpAndHeaderInjectionBeforeConnecting) {
  HttpRequest plain = post("/x");
  plain.url = "http://test.sayloom.invalid/x";
  EXPECT_EQ(send(plain).error, HttpErrorKind::kInvalid);

  HttpRequest ftp = post("/x");
  ftp.url = "ftp://test.sayloom.invalid/x";
  EXPECT_EQ(send(ftp).error, HttpErrorKind::kInvalid);

  HttpRequest bearer = post("/x");
  bearer.bearer_token = "key\r\nX-Injected: 1";
  EXPECT_EQ(send(bearer).error, HttpErrorKind::kInvalid);

  HttpRequest header = post("/x");
  header.headers = {{"Ocp-Apim-Subscription-Key", "key\nX-Injected: 1"}};
  EXPECT_EQ(send(header).error, HttpErrorKind::kInvalid);

  EXPECT_TRUE(server_->take_requests().empty());
}

TEST_F(HttpClientCurlTest, UntrustedServerIsATlsFailure) {
  // The failure is kOther, with "certificate" in the detail, and no request is recorded.
  const HttpResponse response = send(post("/x"), patient(), /*trust_ca=*/false);
  EXPECT_EQ(response.error, HttpErrorKind::kOther);
  EXPECT_FALSE(response.head_received);
  EXPECT_NE(response.error_detail.find("certificate"), std::string::npos) << response.error_detail;
  EXPECT_TRUE(server_->take_requests().empty());
}

TEST_F(HttpClientCurlTest, TimeOuts) {
  // When total is set, the operation time-out is raised to 10 s, so only total_timeout can end the
  // exchange.
  struct Case {
    const char* name;
    const char* reply;
    std::optional<std::chrono::milliseconds> total;
    bool head_received;
  };
  const Case cases[] = {
      {"waiting for the head", R"({"*": {"delay_head": 5, "body": "late"}})", std::nullopt, false},
      {"waiting for more of the body", R"({"*": {"delay_body": 5, "body": "half and half"}})",
       std::nullopt, true},
      {"the whole exchange", R"({"*": {"delay_body": 5, "body": "half and half"}})", 1s, true},
  };
  for (const Case& c : cases) {
    server_->set_replies(c.reply);
    HttpClientOptions options = fast();
    if (c.total) {
      options.operation_timeout = 10s;
      options.total_timeout = c.total;
    }
    const HttpResponse response = send(post("/slow"), options);
    EXPECT_EQ(response.error, HttpErrorKind::kTimeout) << c.name << ": " << response.error_detail;
    EXPECT_EQ(response.head_received, c.head_received) << c.name;
  }
}

TEST_F(HttpClientCurlTest, ConnectTimeOutCoversTheTlsHandshake) {
  // A socket that listens but never accepts: TCP connects, the handshake never starts.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // The test host is pointed at the silent listener instead of the test server.
  CurlTestConfig config = server_->routing();
  config.connect_to = {"test.sayloom.invalid:443:127.0.0.1:" +
                       std::to_string(ntohs(address.sin_port))};

  HttpClientOptions options = fast();
  // With a 10 s operation time-out, a kTimeout within this test can only come from the 500 ms
  // connect time-out, which must therefore cover the TLS handshake.
  options.connect_timeout = 500ms;
  options.operation_timeout = 10s;
  auto client = HttpClientFactoryCurl::for_tests(config)->create_client(options);
  ASSERT_TRUE(client.has_value());
  const HttpResponse response = (*client)->send(post("/x"));
  close(listener);
  EXPECT_EQ(response.error, HttpErrorKind::kTimeout) << response.error_detail;
  EXPECT_FALSE(response.head_received);
}

TEST_F(HttpClientCurlTest, BodyCap) {
  // "{" plus 1,023 padding bytes. A cap of 1,024 reads it whole; a cap of 1,023 gives kTooLarge,
  // keeps the head and the status, and holds no more body than the cap.
  server_->set_replies(R"({"*": {"body": "{", "pad": 1023}})");  // 1,024 bytes
  HttpRequest request = post("/big");
  request.max_body_bytes = 1024;
  const HttpResponse exact = send(request);
  EXPECT_TRUE(exact.ok()) << exact.error_detail;
  EXPECT_EQ(exact.body.size(), 1024u);

  request.max_body_bytes = 1023;
  const HttpResponse over = send(request);
  EXPECT_EQ(over.error, HttpErrorKind::kTooLarge);
  EXPECT_TRUE(over.head_received);
  EXPECT_EQ(over.status, 200);
  EXPECT_LE(over.body.size(), 1023u);
}

TEST_F(HttpClientCurlTest, StreamsTheBodyInPieces) {
  // 10 + 200,000 = 200,010 bytes. When on_body is set, every piece goes to the callback and
  // response.body stays empty. The cap of 1 << 20 = 1,048,576 bytes lies above the body size.
  server_->set_replies(R"({"*": {"body": "0123456789", "pad": 200000}})");
  HttpRequest request = post("/stream");
  request.max_body_bytes = 1 << 20;
  std::string streamed;
  request.on_body = [&](std::string_view piece) {
    streamed += piece;
    return true;
  };
  const HttpResponse response = send(request);
  EXPECT_TRUE(response.ok()) << response.error_detail;
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(streamed.size(), 200'010u);
  EXPECT_EQ(streamed.substr(0, 10), "0123456789");
}

TEST_F(HttpClientCurlTest, StopsAtTheHeadOrOnCancel) {
  server_->set_replies(R"({"*": {"status": 200, "body": "unread"}})");
  HttpRequest stop = post("/stop");
  // Returning false for status 200 stops the exchange after the head: kStopped, head received,
  // body unread.
  stop.on_head = [](int status) { return status != 200; };
  const HttpResponse stopped = send(stop);
  EXPECT_EQ(stopped.error, HttpErrorKind::kStopped);
  EXPECT_TRUE(stopped.head_received);
  EXPECT_TRUE(stopped.body.empty());

  // The head is delayed, and the flag is raised after 200 ms from another thread. The result is
  // kCancelled with no head, well before the 10 s time-out could end it.
  server_->set_replies(R"({"*": {"delay_head": 5}})");
  std::atomic<bool> cancel{false};
  HttpRequest cancelled = post("/cancel");
  cancelled.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  const HttpResponse response = send(cancelled);
  canceller.join();
  EXPECT_EQ(response.error, HttpErrorKind::kCancelled) << response.error_detail;
  EXPECT_FALSE(response.head_received);
}

TEST_F(HttpClientCurlTest, OneClientSendsTwiceOnFreshConnections) {
  server_->set_replies(R"({"*": {"body": "again"}})");
  auto client = HttpClientFactoryCurl::for_tests(server_->routing())->create_client(patient());
  ASSERT_TRUE(client.has_value());
  // The same client is reused, and both sends must reach the server as separate requests.
  EXPECT_EQ((*client)->send(post("/1")).body, "again");
  EXPECT_EQ((*client)->send(post("/2")).body, "again");
  EXPECT_EQ(server_->take_requests().size(), 2u);
}

}  // namespace
}  // namespace sayloom::platform
