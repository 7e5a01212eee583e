// Cloud transcription through the real HTTPS client, against a local server that stands in for
// Groq and Azure Speech under their own host names.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "corvane/defaults.h"
#include "platform/linux/http_client_curl.h"
#include "platform/testing/fake_secret_store.h"
#include "speech/cloud.h"
#include "speech/recording.h"
#include "test_https_server.h"

namespace sayloom::speech {
namespace {

using namespace std::chrono_literals;
using testing::TestHttpsServer;

// The same key is stored under both credential names in SetUp. The tests check that it arrives
// unchanged, as the bearer token for "groq" and as the subscription-key header for "azure".
constexpr std::string_view kKey = "gsk_local_test_key";

// Copies the bytes one for one into a string, so a received form field can be compared with its
// expected text.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class CloudTranscriptionCurlTest : public ::testing::Test {
 protected:
  // One server serves the whole suite. If it fails to start, its error is printed here, server_
  // stays null, and every test then stops at the null check in SetUp.
  static void SetUpTestSuite() {
    auto started = TestHttpsServer::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    server_ = std::move(*started);
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    // Drains the requests recorded by earlier tests, so each test counts only its own.
    server_->take_requests();
    // secrets_ is a member, so both credentials are written afresh for every test and either model
    // finds a key.
    secrets_.secrets["dev.mardenlo.sayloom/stt/groq"] = std::string(kKey);
    secrets_.secrets["dev.mardenlo.sayloom/stt/azure"] = std::string(kKey);
  }

  // A patient time-out by default, so that a loaded machine's slow test server never passes for
  // a stalled one; the cases that stall on purpose give a short one to stay quick.
  std::expected<std::string, std::string> run(std::string_view model, bool trust_ca = true,
                                              std::chrono::milliseconds operation_timeout = 10s) {
    corvane::Settings settings = corvane::default_settings();
    settings.model = model;
    // The third value reappears as the first label of the host that the "azure" request must name
    // in AzureShortAudioRequest.
    settings.cloud = {true, true, "koreacentral"};
    // A new factory is built on every run, so trust_ca applies to this run only.
    auto factory = platform::HttpClientFactoryCurl::for_tests(server_->routing(trust_ca));
    CloudServices services{*factory, secrets_};
    // The connect time-out stays at 2 s in every case; only the operation time-out varies between
    // cases.
    services.http_options.connect_timeout = 2s;
    services.http_options.operation_timeout = operation_timeout;
    // cancel_ is the flag that a second thread raises in CancelWhileWaitingDiscardsTheReply while
    // this call is still waiting.
    return transcribe_cloud(services, settings, samples_, cancel_);
  }

  static inline std::unique_ptr<TestHttpsServer> server_;
  platform::FakeSecretStore secrets_;
  std::atomic<bool> cancel_{false};
  // 16,000 samples, one second at the 16,000 Hz rate that the "azure" Content-Type announces.
  // encode_wav16k of this vector gives the exact bytes the server must receive.
  std::vector<float> samples_ = std::vector<float>(16'000, 0.25f);
};

TEST_F(CloudTranscriptionCurlTest, GroqMultipartUpload) {
  // Only the transcription path answers. Any other path gets 404, so a request to the wrong path
  // cannot pass.
  server_->set_replies(
      R"({"/openai/v1/audio/transcriptions": {"body": "{\"text\":\" 안녕하세요 \",\"x_groq\":{}}"},
          "*": {"status": 404}})");
  // The reply text has spaces around it and an extra x_groq field. The expected result shows the
  // spaces trimmed and the extra field ignored.
  EXPECT_EQ(run("groq"), "안녕하세요");

  const auto requests = server_->take_requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& got = requests[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.header("Host"), "api.groq.com");
  EXPECT_EQ(got.header("Authorization"), "Bearer " + std::string(kKey));
  EXPECT_TRUE(got.header("Content-Type")->starts_with("multipart/form-data; boundary="));
  // One file part is followed by four text fields, in exactly this order.
  ASSERT_EQ(got.parts.size(), 5u);
  EXPECT_EQ(got.parts[0].name, "file");
  EXPECT_EQ(got.parts[0].file_name, "recording.wav");
  EXPECT_EQ(got.parts[0].content_type, "audio/wav");
  EXPECT_EQ(got.parts[0].data, encode_wav16k(samples_));
  const std::pair<const char*, const char*> fields[] = {{"model", "whisper-large-v3-turbo"},
                                                        {"language", "ko"},
                                                        {"temperature", "0"},
                                                        {"response_format", "json"}};
  // Text fields carry neither a file name nor a content type, unlike the file part at index 0.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got.parts[i + 1].name, fields[i].first);
    EXPECT_EQ(got.parts[i + 1].file_name, std::nullopt);
    EXPECT_EQ(got.parts[i + 1].content_type, std::nullopt);
    EXPECT_EQ(text_of(got.parts[i + 1].data), fields[i].second);
  }
}

TEST_F(CloudTranscriptionCurlTest, AzureShortAudioRequest) {
  // The route key holds the whole query string. A request with other parameters, or the same
  // parameters in another order, falls through to the 404 catch-all.
  server_->set_replies(
      R"({"/speech/recognition/conversation/cognitiveservices/v1?language=ko-KR&format=simple&profanity=raw":
            {"body": "{\"RecognitionStatus\":\"Success\",\"DisplayText\":\"네, 좋습니다.\"}"},
          "*": {"status": 404}})");
  EXPECT_EQ(run("azure"), "네, 좋습니다.");

  const auto requests = server_->take_requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& got = requests[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.header("Host"), "koreacentral.stt.speech.microsoft.com");
  EXPECT_EQ(got.header("Ocp-Apim-Subscription-Key"), kKey);
  EXPECT_EQ(got.header("Content-Type"), "audio/wav; codecs=audio/pcm; samplerate=16000");
  EXPECT_EQ(got.header("Accept"), "application/json");
  // This model authenticates by the subscription-key header alone, so no Authorization header may
  // be sent.
  EXPECT_EQ(got.header("Authorization"), std::nullopt);
  // The audio goes as a raw body, not as multipart.
  EXPECT_EQ(got.body, encode_wav16k(samples_));
}

TEST_F(CloudTranscriptionCurlTest, FailuresBecomeTheirMessages) {
  struct Case {
    const char* name;
    std::string_view model;
    std::string replies;
    std::string message;
    std::chrono::milliseconds operation_timeout = 10s;
  };
  // {"text":"네"} is 14 bytes.
  const std::string prefix = R"({\"text\":\"네\"})";
  // "302 not followed" gets the same kind of status message as "500". The two stalling cases use a
  // 500 ms operation time-out: a stalled head gives the time-out message, while a stalled or short
  // body gives the receive message. For "body one byte over", 14 + (1,048,577 − 14) = 1,048,577
  // bytes, one more than BodyOfExactlyTheCapIsRead accepts.
  const Case cases[] = {
      {"401", "azure", R"({"*": {"status": 401, "body": "denied"}})", std::string(kAuthMessage)},
      {"429", "groq", R"({"*": {"status": 429}})", std::string(kRateLimitMessage)},
      {"302 not followed", "groq",
       R"({"*": {"status": 302, "headers": [["Location", "https://api.groq.com/x"]]}})",
       http_status_message(302)},
      {"500", "groq", R"({"*": {"status": 500, "body": "{\"text\":\"x\"}"}})",
       http_status_message(500)},
      {"no head in time", "groq", R"({"*": {"delay_head": 5}})", std::string(kTimeoutMessage),
       500ms},
      {"body stalls", "groq", R"({"*": {"delay_body": 5, "body": "{\"text\":\"네\"}"}})",
       std::string(kReceiveMessage), 500ms},
      {"body cut short", "groq", R"({"*": {"length": 100, "body": "{\"text\":\"네\"}"}})",
       std::string(kReceiveMessage)},
      {"body one byte over", "groq",
       R"({"*": {"body": ")" + prefix + R"(", "pad": )" + std::to_string(1'048'577 - 14) + "}}",
       std::string(kReplyTooLargeMessage)},
      {"not JSON", "azure", R"({"*": {"body": "<html></html>"}})", std::string(kReplyJsonMessage)},
  };
  for (const Case& c : cases) {
    server_->set_replies(c.replies);
    // The case name is printed with any mismatch, so a failing row can be identified.
    EXPECT_EQ(run(c.model, /*trust_ca=*/true, c.operation_timeout).error(), c.message) << c.name;
  }
}

TEST_F(CloudTranscriptionCurlTest, BodyOfExactlyTheCapIsRead) {
  // {"text":"네"} is 14 bytes.
  server_->set_replies(R"({"*": {"body": "{\"text\":\"네\"}", "pad": )" +
                       std::to_string(1'048'576 - 14) + "}}");
  EXPECT_EQ(run("groq"), "네");
}

TEST_F(CloudTranscriptionCurlTest, UntrustedCertificateIsAConnectionFailure) {
  server_->set_replies(R"({"*": {"body": "{\"text\":\"네\"}"}})");
  // With the authority untrusted, the TLS handshake fails before any HTTP request is sent. The
  // server therefore records nothing, and the failure becomes the connection message.
  EXPECT_EQ(run("groq", /*trust_ca=*/false).error(), kConnectionMessage);
  EXPECT_TRUE(server_->take_requests().empty());
}

TEST_F(CloudTranscriptionCurlTest, CancelWhileWaitingDiscardsTheReply) {
  // The server holds the reply's head until the cancel has come, and the cancel comes once the
  // request has reached the server: a cancel between the two, however slow the machine.
  server_->set_replies(R"({"*": {"hold": "cancelled", "body": "{\"text\":\"네\"}"}})");
  // Polls every 5 ms, for at most 60 s, until the request has reached the server. The flag is
  // raised before the held head is released, so the cancel is already visible when the reply
  // arrives.
  std::thread canceller([this] {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!server_->request_arrived() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    cancel_ = true;
    server_->release("cancelled");
  });
  // The 60 s operation time-out keeps the hold from ending as a time-out before the cancel.
  const auto result = run("groq", /*trust_ca=*/true, /*operation_timeout=*/60s);
  canceller.join();
  // The request went out and the reply then came, yet the text is discarded and the result is the
  // cancelled-after-reply message.
  EXPECT_EQ(result.error(), kCancelledAfterReplyMessage);
  EXPECT_EQ(server_->take_requests().size(), 1u);  // the request did go out
}

}  // namespace
}  // namespace sayloom::speech
