#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "models/download.h"
#include "models/sha256.h"
#include "platform/linux/file_system_posix.h"
#include "platform/linux/http_client_curl.h"
#include "platform/testing/temp_folder.h"
#include "test_https_server.h"

namespace sayloom::models {
namespace {

using platform::testing::read_all;
using testing::TestHttpsServer;

// The stand-in model: a short text padded with spaces by the server.
constexpr std::string_view kHead = "stand-in model";
constexpr std::size_t kPad = 20'000;
const std::string kContent = std::string(kHead) + std::string(kPad, ' ');
constexpr std::string_view kRepository = "https://test.sayloom.invalid/ggerganov/whisper.cpp";
constexpr std::string_view kModelPath =
    "/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-small.bin";

std::string reply(std::string_view extra = "") {
  return std::string(R"({"body": ")") + std::string(kHead) + R"(", "pad": )" +
         std::to_string(kPad) + (extra.empty() ? "" : ", ") + std::string(extra) + "}";
}

class ModelDownloadHttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = TestHttpsServer::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    server_ = std::move(*started);
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    server_->take_requests();
    digest_ = sha256_hex(kContent);
    table_ = {ModelSpec{"small", kContent.size(), digest_},
              ModelSpec{"large-v3-turbo", 1, digest_}};
  }

  std::expected<void, std::string> download(std::uint64_t expected_size) {
    table_[0].bytes = expected_size;
    ModelDownloader downloader(std::shared_ptr<platform::HttpClientFactory>(
                                   platform::HttpClientFactoryCurl::for_tests(server_->routing())),
                               std::make_shared<platform::FileSystemPosix>(),
                               std::string(kRepository), table_);
    return downloader.download_model(models(), "small", cancel_,
                                     [this](std::uint64_t bytes) { progress_.push_back(bytes); });
  }

  // Downloads as download() does and checks the pace of the reports: the full count last, and on
  // the way at most one report per interval that passed. How many intervals a transfer spans is
  // the machine's business (a busy one stretches a transfer that is instant elsewhere), so the
  // bound is the time the download took.
  std::expected<void, std::string> download_checking_pace(std::uint64_t expected_size) {
    const auto started = std::chrono::steady_clock::now();
    auto result = download(expected_size);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(progress_.empty());
    EXPECT_TRUE(std::ranges::is_sorted(progress_));
    EXPECT_LE(static_cast<std::int64_t>(progress_.size()) - 1, took / kProgressInterval)
        << progress_.size() << " reports in "
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    return result;
  }

  std::filesystem::path models() const { return folder_.path() / "models"; }
  std::filesystem::path model_file() const { return models() / "ggml-small.bin"; }
  std::filesystem::path temp_file() const { return models() / "small.download"; }

  static inline std::unique_ptr<TestHttpsServer> server_;
  platform::testing::TempFolder folder_;
  std::string digest_;
  std::array<ModelSpec, 2> table_;
  std::atomic<bool> cancel_{false};
  std::vector<std::uint64_t> progress_;
};

TEST_F(ModelDownloadHttpsTest, FastDownloadIsVerifiedAndReportsOnlyTheFinalCount) {
  server_->set_replies(std::string(R"({")") + std::string(kModelPath) + R"(": )" + reply() + "}");

  // Done within one interval, as it is on a machine that is not too busy, it reports only the
  // final count.
  ASSERT_TRUE(download_checking_pace(kContent.size()));

  EXPECT_EQ(read_all(model_file()), kContent);
  EXPECT_FALSE(std::filesystem::exists(temp_file()));
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), kContent.size());
  const auto requests = server_->take_requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, kModelPath);
}

TEST_F(ModelDownloadHttpsTest, SlowBodyReportsProgressOnTheWay) {
  // The second half comes 400 ms after the first: a report on the way once it comes (two when
  // the first half was slow too), then the final one.
  server_->set_replies(R"({"*": )" + reply(R"("delay_body": 0.4)") + "}");

  ASSERT_TRUE(download_checking_pace(kContent.size()));

  ASSERT_GE(progress_.size(), 2U);
  EXPECT_GE(progress_[progress_.size() - 2], kContent.size() / 2);
  EXPECT_EQ(progress_.back(), kContent.size());
}

TEST_F(ModelDownloadHttpsTest, HttpsRedirectIsFollowed) {
  server_->set_replies(R"({"/elsewhere": )" + reply() + R"(,
      "*": {"status": 302, "headers": [["Location", "https://test.sayloom.invalid/elsewhere"]]}})");

  ASSERT_TRUE(download(kContent.size()));
  EXPECT_EQ(read_all(model_file()), kContent);
}

struct FailureCase {
  const char* name;
  std::string replies;
  std::int64_t size_change;  // the table's size relative to the body's
  std::string_view message;
};

class ModelDownloadHttpsFailureTest : public ModelDownloadHttpsTest,
                                      public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ModelDownloadHttpsFailureTest, FailsLeavingNoTemporaryFile) {
  const FailureCase& c = GetParam();
  server_->set_replies(c.replies);

  const auto result = download(kContent.size() + c.size_change);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), c.message);
  EXPECT_FALSE(std::filesystem::exists(temp_file()));
  EXPECT_FALSE(std::filesystem::exists(model_file()));
  // Only the one request: a redirect to plain HTTP is never followed.
  EXPECT_EQ(server_->take_requests().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelDownloadHttpsFailureTest,
    ::testing::Values(
        // The body is one byte longer than the model.
        FailureCase{"BodyTooLong", R"({"*": )" + reply() + "}", -1, kSizeCheckMessage},
        // The body is one byte shorter than the model.
        FailureCase{"BodyTooShort", R"({"*": )" + reply() + "}", 1, kDigestCheckMessage},
        FailureCase{"WrongDigest", R"({"*": {"body": "Stand-in model", "pad": 20000}})", 0,
                    kDigestCheckMessage},
        FailureCase{"NotFound", R"({"*": {"status": 404, "body": "gone"}})", 0,
                    kDownloadConnectMessage},
        // A redirect may never leave TLS.
        FailureCase{"RedirectToPlainHttp",
                    R"({"*": {"status": 302, "headers": [["Location",
                        "http://test.sayloom.invalid/elsewhere"]]}})",
                    0, kDownloadConnectMessage},
        // The server promises more than it sends and closes the connection.
        FailureCase{"ConnectionClosedEarly", R"({"*": )" + reply(R"("length": 40000)") + "}", 0,
                    kDownloadBrokenMessage}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelDownloadHttpsTest, CancelDuringTheBodyStopsAndRemovesTheTemporaryFile) {
  // The server stalls mid-body for longer than the test waits; the cancel ends the transfer.
  server_->set_replies(R"({"*": )" + reply(R"("delay_body": 30)") + "}");
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel_ = true;
  });

  const auto result = download(kContent.size());
  canceller.join();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kDownloadCancelledMessage);
  EXPECT_FALSE(std::filesystem::exists(temp_file()));
  EXPECT_FALSE(std::filesystem::exists(model_file()));
}

}  // namespace
}  // namespace sayloom::models
