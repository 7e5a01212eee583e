// The transcription worker's loop on the real engine: whisper.cpp's test model in the cached
// slot (loaded once, freed by the idle wait and loaded again), cloud jobs through the HTTPS
// client fake with keys from the secret store fake, and model deletion. The loop runs on the
// test's thread with a scripted job source, so the 900-second wait costs no time.

#include "runtime/transcription_engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <deque>
#include <filesystem>

#include "platform/linux/file_system_posix.h"
#include "platform/testing/fake_http_client.h"
#include "platform/testing/fake_secret_store.h"
#include "runtime/testing/fake_services.h"
#include "runtime/transcription.h"
#include "speech/cloud.h"
#include "speech/credentials.h"

namespace sayloom::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr models::ModelSpec kTestModel{
    "tiny", 575'451, "c486fb9f14a28b1c1dc252741a431646cc573450c900b9d9c406e10294aa01e6"};

// Half a second of a quiet tone: long and loud enough for the recording checks.
std::vector<float> tone() {
  std::vector<float> x(8000);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = 0.3F * std::sin(static_cast<float>(i) * 0.17F);
  }
  return x;
}

TranscribeJob job(std::string model, std::uint64_t id,
                  std::shared_ptr<std::atomic<bool>> cancel = nullptr) {
  corvane::Settings settings;
  settings.model = std::move(model);
  settings.cloud = {.groqEnabled = true, .azureEnabled = true, .azureRegion = "koreacentral"};
  return TranscribeJob{.settings = settings,
                       .samples = tone(),
                       .cancelFlag = cancel ? cancel : std::make_shared<std::atomic<bool>>(false),
                       .jobId = id};
}

class TranscriptionEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) /
              ("runtime_engine_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::copy_file(SAYLOOM_TEST_MODEL, models::model_file_path(folder_, "tiny"));
    secrets_->secrets[std::string(speech::kCredentialPrefix) + "groq"] = "gsk_test_key";
    secrets_->secrets[std::string(speech::kCredentialPrefix) + "azure"] = "azure0123";
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Runs the worker over `script` (a wait answered by kClosed ends it) and returns its events.
  std::vector<WorkerEvent> run(std::deque<std::expected<TranscriptionJob, ReceiveError>> script) {
    auto [sender, receiver] = make_channel<WorkerEvent>(kResultChannelCapacity);
    const JobWait wait = [&](std::chrono::nanoseconds timeout) {
      EXPECT_EQ(timeout, std::chrono::seconds(900));
      loads_at_wait_.push_back(engine_.cached_model().loads());
      held_at_wait_.push_back(engine_.cached_model().model_id().has_value());
      if (script.empty()) {
        return std::expected<TranscriptionJob, ReceiveError>(
            std::unexpected(ReceiveError::kClosed));
      }
      auto next = std::move(script.front());
      script.pop_front();
      return next;
    };
    run_transcription_worker(wait, sender, folder_, engine_, *clock_, kModelIdleRelease);
    std::vector<WorkerEvent> events;
    while (auto event = receiver.try_receive()) {
      events.push_back(std::move(*event));
    }
    return events;
  }

  fs::path folder_;
  std::shared_ptr<platform::FakeHttpClientFactory> http_ =
      std::make_shared<platform::FakeHttpClientFactory>();
  std::shared_ptr<platform::FakeSecretStore> secrets_ =
      std::make_shared<platform::FakeSecretStore>();
  std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
  TranscriberSpeech engine_{TranscriberSpeech::Parts{
      .http = http_,
      .secrets = secrets_,
      .files = std::make_shared<platform::FileSystemPosix>(),
      .cloudOptions = speech::cloud_http_options(),
      .table = {kTestModel},
  }};
  std::vector<std::uint64_t> loads_at_wait_;
  std::vector<bool> held_at_wait_;
};

const TranscribedEvent& transcribed(const WorkerEvent& event) {
  return std::get<TranscribedEvent>(event);
}

TEST_F(TranscriptionEngineTest, TheLocalModelStaysLoadedBetweenJobsAndGoesAfterTheIdleWait) {
  auto events = run(
      {job("tiny", 1), job("tiny", 2), std::unexpected(ReceiveError::kTimeout), job("tiny", 3)});

  ASSERT_EQ(events.size(), 3u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(transcribed(events[i]).jobId, i + 1);
    // The test model has no weights: it runs and recognises nothing.
    ASSERT_TRUE(transcribed(events[i]).result) << transcribed(events[i]).result.error();
  }
  // Waits: before job 1, 2, the idle wait, job 3, and the end.
  EXPECT_EQ(loads_at_wait_, (std::vector<std::uint64_t>{0, 1, 1, 1, 2}));
  EXPECT_EQ(held_at_wait_, (std::vector<bool>{false, true, true, false, true}));
  // The end of the thread frees it too.
  EXPECT_FALSE(engine_.cached_model().model_id());
}

TEST_F(TranscriptionEngineTest, ACloudJobFreesTheLocalModelAndAsksItsProvider) {
  http_->respond = [](const platform::RecordedRequest& request) {
    if (request.url == speech::kGroqUrl) {
      return platform::FakeReply{.status = 200, .body = R"({"text":" 그록의 답 "})"};
    }
    return platform::FakeReply{
        .status = 200, .body = R"({"RecognitionStatus":"Success","DisplayText":"애저의 답"})"};
  };
  auto events = run({job("tiny", 1), job("groq", 2), job("azure", 3)});

  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(*transcribed(events[1]).result, "그록의 답");
  EXPECT_EQ(*transcribed(events[2]).result, "애저의 답");
  EXPECT_EQ(held_at_wait_, (std::vector<bool>{false, true, false, false}));
  ASSERT_EQ(http_->requests.size(), 2u);
  EXPECT_EQ(http_->requests[0].bearer_token, "gsk_test_key");
  EXPECT_EQ(http_->requests[1].url, speech::azure_url("koreacentral"));
}

TEST_F(TranscriptionEngineTest, ACancelWhileTheCloudAnswersDiscardsTheAnswer) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The user cancels while the request is on its way.
  http_->while_sending = [cancel] { cancel->store(true); };
  http_->respond = [](const platform::RecordedRequest&) {
    return platform::FakeReply{.status = 200, .body = R"({"text":"늦은 답"})"};
  };
  auto events = run({job("groq", 7, cancel)});

  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(transcribed(events[0]).result.error(), speech::kCancelledAfterReplyMessage);
}

TEST_F(TranscriptionEngineTest, DeletionFreesTheModelFirstAndRemovesItsFile) {
  auto events = run({job("tiny", 1), DeleteModelJob{"tiny"}, DeleteModelJob{"tiny"}});

  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(std::get<ModelDeletedEvent>(events[1]).result);
  // A file that is not there counts as deleted.
  EXPECT_TRUE(std::get<ModelDeletedEvent>(events[2]).result);
  EXPECT_FALSE(fs::exists(models::model_file_path(folder_, "tiny")));
  EXPECT_EQ(held_at_wait_, (std::vector<bool>{false, true, false, false}));
}

}  // namespace
}  // namespace sayloom::runtime
