/*
 * Runs the four settings requests against a runtime harness that has an in-memory key store and a
 * downloader working over a fake HTTPS client. Each test builds a ModelsRuntime and sets up busy
 * state by writing the harness's state and view directly. It then runs a request through the
 * harness and checks the reply, the view's message and the fields a refusal must leave alone.
 * Download tests poll worker events until the active-download flag clears, so the download
 * thread's outcome reaches the view on the test thread. Credential tests also search state events
 * and reply JSON for the key text.
 */
#include "runtime/models_and_keys.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "models/download.h"
#include "models/model_table.h"
#include "models/sha256.h"
#include "platform/linux/file_system_posix.h"
#include "platform/testing/fake_http_client.h"
#include "platform/testing/fake_secret_store.h"
#include "runtime/testing/runtime_harness.h"
#include "runtime/transcription.h"
#include "runtime/worker_loop.h"
#include "speech/credentials.h"

namespace sayloom::runtime {
namespace {

using testing::RuntimeHarness;

// The fake client returns this body for every request. Both table entries carry its SHA-256 as
// their digest and its size as their length, so a download of either model passes verification.
const std::string kModelBody = "stand-in for a model file";

// Builds the secret store's entry name for a provider by putting speech::kCredentialPrefix in
// front of it; tests use it to seed the store or look up a saved key.
std::string key_name(std::string_view provider) {
  return std::string(speech::kCredentialPrefix) + std::string(provider);
}

// A runtime with an in-memory key store and a downloader on the fake HTTPS client.
// Test thread only (the download thread touches the fake HTTP client only between the request
// and its outcome, while the test waits).
class ModelsRuntime {
 public:
  // digest is declared before table, so it is built first and the table's two entries can copy it;
  // if the fields were reordered, the table would read a string that is not yet constructed.
  ModelsRuntime()
      : digest(models::sha256_hex(kModelBody)),
        table{models::ModelSpec{"small", kModelBody.size(), digest},
              models::ModelSpec{"large-v3-turbo", kModelBody.size(), digest}} {
    // Every request gets a successful 200 reply with kModelBody, whatever its URL, so both model
    // ids download the same bytes.
    http->respond = [](const platform::RecordedRequest&) {
      return platform::FakeReply{true, 200, kModelBody};
    };
    // The runtime's services get the fixture's own store, and a downloader built on the fixture's
    // HTTP factory, so tests can read secrets, requests and clients_created directly.
    runtime.state().services.secrets = secrets;
    runtime.state().services.downloader = std::make_shared<models::ModelDownloader>(
        http, std::make_shared<platform::FileSystemPosix>(), "https://test.sayloom.invalid/w",
        table);
  }

  // As the worker does at its end: a download still running stops, and every thread is joined.
  ~ModelsRuntime() {
    // Setting the shared flag to true stops a transfer still in flight, so the joins below do not
    // wait for a whole download.
    if (runtime.state().activeDownload) {
      runtime.state().activeDownload->store(true);
    }
    // A std::thread that is still joinable when it is destroyed ends the program, so every thread
    // must be joined before the harness goes away.
    for (std::thread& thread : runtime.state().downloadThreads) {
      thread.join();
    }
    runtime.state().downloadThreads.clear();
  }
  ModelsRuntime(const ModelsRuntime&) = delete;
  ModelsRuntime& operator=(const ModelsRuntime&) = delete;

  // Applies results until no download runs, as the worker loop does between requests.
  void wait_for_download() {
    // A ten-second limit turns a download that never ends into a failed test instead of a hung
    // one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // apply_worker_events drains the result channel on this thread; the loop ends once an applied
    // outcome has reset activeDownload.
    while (runtime.state().activeDownload && std::chrono::steady_clock::now() < deadline) {
      apply_worker_events(runtime.state());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An ASSERT inside a void helper only returns from the helper; the calling test keeps running
    // and is still marked as failed.
    ASSERT_FALSE(runtime.state().activeDownload) << "the download never finished";
  }

  // A present session is what the handlers treat as a recording or transcription in progress.
  void busy_recording() { runtime.state().session.emplace(); }

  std::string digest;
  std::array<models::ModelSpec, 2> table;
  std::shared_ptr<platform::FakeHttpClientFactory> http =
      std::make_shared<platform::FakeHttpClientFactory>();
  std::shared_ptr<platform::FakeSecretStore> secrets =
      std::make_shared<platform::FakeSecretStore>();
  RuntimeHarness runtime;
};

// --- deleteModel ---

struct RefusalCase {
  // This also becomes the test's name suffix through the name generator below, so it must contain
  // only letters, digits and underscores.
  const char* name;
  // Runs before the request and puts the runtime into the state that should cause the refusal.
  std::function<void(ModelsRuntime&)> arrange;
  std::string model;
  std::string_view message;
};

class DeleteModelRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// A refused deletion must return the message as its error, show the same text in the view, and
// leave modelOperation as it was.
TEST_P(DeleteModelRefusalTest, RefusesWithItsMessageAndChangesNothing) {
  const RefusalCase& c = GetParam();
  ModelsRuntime m;
  c.arrange(m);
  // Saved after arrange, so cases that set modelOperation themselves compare against their own
  // value.
  const auto before_operation = m.runtime.view().modelOperation;

  const auto reply = m.runtime.run(protocol::DeleteModel{.model = c.model});

  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), c.message);
  EXPECT_EQ(m.runtime.view().message, c.message);
  EXPECT_EQ(m.runtime.view().modelOperation, before_operation);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteModelRefusalTest,
    ::testing::Values(
        RefusalCase{"UnknownId", [](ModelsRuntime&) {}, "tiny", models::kUnknownModelMessage},
        RefusalCase{"CloudId", [](ModelsRuntime&) {}, "groq", models::kUnknownModelMessage},
        // The id is looked at before anything else.
        RefusalCase{"UnknownIdWhileRecording", [](ModelsRuntime& m) { m.busy_recording(); },
                    "Small", models::kUnknownModelMessage},
        RefusalCase{"Recording", [](ModelsRuntime& m) { m.busy_recording(); }, "small",
                    kModelBusyMessage},
        RefusalCase{"Downloading",
                    [](ModelsRuntime& m) {
                      // A freshly made flag holds false, yet the deletion is still refused: the
                      // check looks at whether a flag is present, not at its value.
                      m.runtime.state().activeDownload = std::make_shared<std::atomic<bool>>();
                    },
                    "small", kModelBusyMessage},
        RefusalCase{"Deleting",
                    [](ModelsRuntime& m) { m.runtime.view().modelOperation = "large-v3-turbo"; },
                    "small", kModelBusyMessage},
        RefusalCase{"WorkerHoldsAJob",
                    [](ModelsRuntime& m) {
                      // With a job already waiting on the job channel, the deletion is refused
                      // with the worker-busy message instead of waiting for room.
                      ASSERT_TRUE(m.runtime.state().jobSender.try_send(ReleaseModelJob{}));
                    },
                    "small", kModelWorkerBusyMessage},
        RefusalCase{"WorkerGone",
                    [](ModelsRuntime& m) {
                      // Replacing the harness's receiver destroys the worker's end, so handing
                      // over the job fails and the same worker-busy message comes back.
                      m.runtime.jobs = Receiver<TranscriptionJob>();  // drops the worker's end
                    },
                    "large-v3-turbo", kModelWorkerBusyMessage}),
    [](const auto& info) { return std::string(info.param.name); });

// An accepted deletion only marks modelOperation and queues a DeleteModelJob; the file itself is
// handled on the worker, and the state clears only when ModelDeletedEvent is applied.
TEST(DeleteModelTest, HandsTheDeletionToTheWorkerAndMarksItPending) {
  ModelsRuntime m;

  ASSERT_TRUE(m.runtime.run(protocol::DeleteModel{.model = "small"}));

  EXPECT_EQ(m.runtime.view().modelOperation, "small");
  EXPECT_EQ(m.runtime.view().message, kDeletingModelMessage);
  auto job = m.runtime.jobs.try_receive();
  ASSERT_TRUE(job);
  ASSERT_TRUE(std::holds_alternative<DeleteModelJob>(*job));
  EXPECT_EQ(std::get<DeleteModelJob>(*job).model, "small");

  // Until the outcome arrives, downloads and further deletions wait.
  auto download = m.runtime.run(protocol::Download{.model = "large-v3-turbo"});
  // While a deletion is pending, a download of a different model is still refused.
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error(), kDeletionPendingMessage);
  auto again = m.runtime.run(protocol::DeleteModel{.model = "large-v3-turbo"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kModelBusyMessage);

  // An empty result stands for a successful deletion; applying it on the test thread clears the
  // pending mark, as the worker loop does between requests.
  ASSERT_TRUE(m.runtime.results.try_send(ModelDeletedEvent{.result = {}}));
  apply_worker_events(m.runtime.state());
  EXPECT_FALSE(m.runtime.view().modelOperation);
  EXPECT_TRUE(m.runtime.run(protocol::Download{.model = "large-v3-turbo"}));
  // Wait here so the destructor does not have to cancel this download.
  m.wait_for_download();
}

// --- download ---

TEST(DownloadTest, RefusalsInTheirOrder) {
  struct Case {
    const char* name;
    std::function<void(ModelsRuntime&)> arrange;
    std::string model;
    std::string_view message;
  };
  const Case cases[] = {
      {"unknown id", [](ModelsRuntime&) {}, "small ", models::kUnknownModelMessage},
      {"deletion and download",
       [](ModelsRuntime& m) {
         m.runtime.view().modelOperation = "small";
         m.runtime.state().activeDownload = std::make_shared<std::atomic<bool>>();
       },
       "small", kDeletionPendingMessage},
      {"download",
       [](ModelsRuntime& m) {
         m.runtime.state().activeDownload = std::make_shared<std::atomic<bool>>();
         m.runtime.view().downloadModel = "large-v3-turbo";
         m.runtime.view().downloadBytes = 7;
       },
       "small", kAlreadyDownloadingMessage},
      {"no downloader", [](ModelsRuntime& m) { m.runtime.state().services.downloader.reset(); },
       "small", models::kDownloadInitMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelsRuntime m;
    c.arrange(m);
    const auto model_before = m.runtime.view().downloadModel;
    const auto bytes_before = m.runtime.view().downloadBytes;

    const auto reply = m.runtime.run(protocol::Download{.model = c.model});

    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.message);
    EXPECT_EQ(m.runtime.view().downloadModel, model_before);
    EXPECT_EQ(m.runtime.view().downloadBytes, bytes_before);
    // A refused download starts no thread and sends no HTTP request.
    EXPECT_TRUE(m.runtime.state().downloadThreads.empty());
    EXPECT_TRUE(m.http->requests.empty());
  }
}

TEST(DownloadTest, RunsDuringARecordingAndReportsItsOutcome) {
  ModelsRuntime m;
  m.busy_recording();
  // A nonzero count lets the test show that an accepted download resets the byte counter to zero.
  m.runtime.view().downloadBytes = 99;
  // Hold the transfer until the test has looked at the view the request left.
  std::atomic<bool> release{false};
  // The fake client calls this while sending, so the transfer stays parked until release is set
  // and the test can inspect the view mid-download.
  m.http->while_sending = [&] {
    while (!release.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };

  ASSERT_TRUE(m.runtime.run(protocol::Download{.model = "small"}));
  EXPECT_EQ(m.runtime.view().downloadModel, "small");
  EXPECT_EQ(m.runtime.view().downloadBytes, 0U);
  ASSERT_TRUE(m.runtime.state().activeDownload);
  // A second download is refused while the first is running, even for a different model.
  auto second = m.runtime.run(protocol::Download{.model = "large-v3-turbo"});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kAlreadyDownloadingMessage);

  release = true;
  m.wait_for_download();
  EXPECT_FALSE(m.runtime.view().downloadModel);
  // After success, the byte counter shows the full body length and downloadModel is cleared.
  EXPECT_EQ(m.runtime.view().downloadBytes, kModelBody.size());
  EXPECT_EQ(m.runtime.view().message, kDownloadDoneMessage);
  EXPECT_EQ(
      platform::testing::read_all(models::model_file_path(m.runtime.state().modelsDir, "small")),
      kModelBody);

  // The next download starts afresh once the first has finished.
  ASSERT_TRUE(m.runtime.run(protocol::Download{.model = "small"}));
  m.wait_for_download();
  // After two downloads only one thread is stored, so the finished thread is not kept next to the
  // new one.
  EXPECT_EQ(m.runtime.state().downloadThreads.size(), 1U);
  // Each download creates its own HTTP client from the factory.
  EXPECT_EQ(m.http->clients_created, 2);
}

TEST(DownloadTest, CancelledDownloadReportsItsMessage) {
  ModelsRuntime m;
  std::atomic<bool> release{false};
  m.http->while_sending = [&] {
    while (!release.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  ASSERT_TRUE(m.runtime.run(protocol::Download{.model = "small"}));

  m.runtime.state().activeDownload->store(true);  // what cancel does
  release = true;
  m.wait_for_download();

  EXPECT_EQ(m.runtime.view().message, models::kDownloadCancelledMessage);
  // A cancelled download leaves no model file behind.
  EXPECT_FALSE(
      std::filesystem::exists(models::model_file_path(m.runtime.state().modelsDir, "small")));
}

// --- saveCredential and deleteCredential ---

constexpr std::string_view kKey = "gsk_secret-key-0123456789";

// Every case is refused, and none may write the store, change presence or status, or put the key
// into any state event.
TEST(SaveCredentialTest, RefusalsNeverStoreOrQuoteTheKey) {
  struct Case {
    const char* name;
    std::function<void(ModelsRuntime&)> arrange;
    std::string provider;
    std::string key;
    std::string_view message;
  };
  // The cases fix the order of checks: a recording beats a bad provider, and a bad provider beats
  // a missing store. "Groq" is refused because the provider name is case-sensitive, and "   "
  // counts as empty because the key is trimmed.
  const Case cases[] = {
      {"recording", [](ModelsRuntime& m) { m.busy_recording(); }, "groq", std::string(kKey),
       kSaveKeyBusyMessage},
      {"recording beats a bad provider", [](ModelsRuntime& m) { m.busy_recording(); }, "openai",
       std::string(kKey), kSaveKeyBusyMessage},
      {"unknown provider", [](ModelsRuntime&) {}, "Groq", std::string(kKey),
       speech::kUnsupportedCredentialMessage},
      {"key with a space", [](ModelsRuntime&) {}, "azure", "gsk secret", speech::kKeyFormatMessage},
      {"empty key", [](ModelsRuntime&) {}, "azure", "   ", speech::kKeyFormatMessage},
      {"store fails", [](ModelsRuntime& m) { m.secrets->store_error = std::string(kKey); }, "groq",
       std::string(kKey), speech::kCredentialSaveMessage},
      {"no store", [](ModelsRuntime& m) { m.runtime.state().services.secrets.reset(); }, "groq",
       std::string(kKey), speech::kCredentialSaveMessage},
      {"no store, unknown provider",
       [](ModelsRuntime& m) { m.runtime.state().services.secrets.reset(); }, "x", std::string(kKey),
       speech::kUnsupportedCredentialMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelsRuntime m;
    c.arrange(m);
    const auto stt_before = m.runtime.view().stt;

    const auto reply =
        m.runtime.run(protocol::SaveCredential{.provider = c.provider, .key = c.key});

    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.message);
    EXPECT_TRUE(m.secrets->secrets.empty());
    EXPECT_EQ(m.runtime.view().credentialPresent, (std::array<bool, 2>{false, false}));
    EXPECT_EQ(m.runtime.view().stt, stt_before);
    for (const auto& event : m.runtime.state_events()) {
      // Searches every published state event for the raw key text.
      EXPECT_EQ(event.payload.find(kKey), std::string::npos);
    }
  }
}

TEST(SaveCredentialTest, StoresTheKeyAndUpdatesTheSelectedProvidersStatus) {
  struct Case {
    const char* provider;
    const char* selected;
    std::array<bool, 2> present;
    bool stt_changes;
  };
  // Status changes only when the saved provider is the selected model; a different provider, or a
  // local model such as small, leaves stt as it was.
  for (const Case& c :
       {Case{"groq", "groq", {true, false}, true}, Case{"azure", "groq", {false, true}, false},
        Case{"azure", "azure", {false, true}, true}, Case{"groq", "small", {true, false}, false}}) {
    SCOPED_TRACE(std::string(c.provider) + " with " + c.selected + " selected");
    ModelsRuntime m;
    m.runtime.document().settings.model = c.selected;
    const auto stt_before = m.runtime.view().stt;

    const auto reply = m.runtime.run(
        protocol::SaveCredential{.provider = c.provider, .key = "  " + std::string(kKey) + "\n"});

    ASSERT_TRUE(reply);
    EXPECT_EQ(m.secrets->secrets.at(key_name(c.provider)), kKey);
    EXPECT_EQ(m.runtime.view().credentialPresent, c.present);
    EXPECT_EQ(m.runtime.view().message, kKeySavedMessage);
    if (c.stt_changes) {
      // A saved key moves the selected provider to yellow, because a transcription with it has not
      // been tried yet.
      EXPECT_EQ(m.runtime.view().stt.color, "yellow");
      EXPECT_EQ(m.runtime.view().stt.reason, kKeySavedReason);
      EXPECT_EQ(m.runtime.view().stt.scope, provider_label(c.provider));
    } else {
      EXPECT_EQ(m.runtime.view().stt, stt_before);
    }
    // The success reply's JSON must not contain the key either.
    EXPECT_EQ(reply->json().find(kKey), std::string::npos);
  }
}

// The handler is called directly on named requests, so the test can inspect those same objects
// afterwards.
TEST(SaveCredentialTest, WipesTheKeyFromTheRequest) {
  ModelsRuntime m;
  protocol::SaveCredential stored{.provider = "groq", .key = std::string(kKey)};
  protocol::SaveCredential refused{.provider = "nope", .key = std::string(kKey)};

  ASSERT_TRUE(handle_save_credential(m.runtime.state(), stored));
  ASSERT_FALSE(handle_save_credential(m.runtime.state(), refused));

  EXPECT_TRUE(stored.key.empty());
  EXPECT_TRUE(refused.key.empty());
}

// Each case starts with a stored groq key and its presence flag set; a refusal must leave both
// unchanged. "azure " is refused because the provider is not trimmed.
TEST(DeleteCredentialTest, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(ModelsRuntime&)> arrange;
    std::string provider;
    std::string_view message;
  };
  const Case cases[] = {
      {"recording", [](ModelsRuntime& m) { m.busy_recording(); }, "groq", kDeleteKeyBusyMessage},
      {"unknown provider", [](ModelsRuntime&) {}, "azure ", speech::kUnsupportedCredentialMessage},
      {"store fails", [](ModelsRuntime& m) { m.secrets->clear_error = "locked"; }, "groq",
       speech::kCredentialDeleteMessage},
      {"no store", [](ModelsRuntime& m) { m.runtime.state().services.secrets.reset(); }, "groq",
       speech::kCredentialDeleteMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelsRuntime m;
    m.secrets->secrets[key_name("groq")] = std::string(kKey);
    m.runtime.view().credentialPresent = {true, false};
    c.arrange(m);

    const auto reply = m.runtime.run(protocol::DeleteCredential{.provider = c.provider});

    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.message);
    EXPECT_EQ(m.secrets->secrets.size(), 1U);
    EXPECT_EQ(m.runtime.view().credentialPresent, (std::array<bool, 2>{true, false}));
  }
}

// Deleting groq must clear only its presence bit, and gray the status only when groq is the
// selected model.
TEST(DeleteCredentialTest, RemovesTheKeyAndGraysTheSelectedProvider) {
  for (const char* selected : {"groq", "azure"}) {
    SCOPED_TRACE(selected);
    ModelsRuntime m;
    m.runtime.document().settings.model = selected;
    m.secrets->secrets[key_name("groq")] = std::string(kKey);
    m.secrets->secrets[key_name("azure")] = std::string(kKey);
    m.runtime.view().credentialPresent = {true, true};
    const auto stt_before = m.runtime.view().stt;

    ASSERT_TRUE(m.runtime.run(protocol::DeleteCredential{.provider = "groq"}));
    // A key that is not stored counts as deleted.
    ASSERT_TRUE(m.runtime.run(protocol::DeleteCredential{.provider = "groq"}));

    EXPECT_EQ(m.runtime.view().credentialPresent, (std::array<bool, 2>{false, true}));
    EXPECT_EQ(m.runtime.view().message, kKeyDeletedMessage);
    if (std::string_view(selected) == "groq") {
      EXPECT_EQ(m.runtime.view().stt.color, "gray");
      EXPECT_EQ(m.runtime.view().stt.reason, kNoKeyReason);
      EXPECT_EQ(m.runtime.view().stt.scope, provider_label("groq"));
    } else {
      EXPECT_EQ(m.runtime.view().stt, stt_before);
    }
  }
}

}  // namespace
}  // namespace sayloom::runtime
