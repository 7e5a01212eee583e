#pragma once

// A runtime on the test's thread that can record: the local model "small" counts as installed
// (its file has the table's size; nothing reads it), API keys come from an in-memory store, and
// the transcription worker's ends of both channels belong to the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/model_table.h"
#include "platform/testing/fake_secret_store.h"
#include "runtime/testing/runtime_harness.h"
#include "runtime/transcription.h"
#include "runtime/worker_loop.h"
#include "speech/credentials.h"

namespace sayloom::runtime::testing {

// Test thread only.
class RecordingRuntime {
 public:
  explicit RecordingRuntime(corvane::Document document = RuntimeHarness::default_test_document())
      : runtime(std::move(document)) {
    runtime.state().services.secrets = secrets;
    install_model("small");
  }

  // A file of the model's exact size, so the model table counts it installed.
  void install_model(std::string_view id) {
    const std::filesystem::path folder = runtime.state().modelsDir;
    std::filesystem::create_directories(folder);
    for (const models::ModelSpec& spec : models::builtin_models()) {
      if (spec.id == id) {
        const auto path = models::model_file_path(folder, id);
        std::ofstream(path, std::ios::binary).close();
        std::filesystem::resize_file(path, spec.bytes);  // sparse: no disk is used
      }
    }
  }

  void store_key(std::string_view provider, std::string key) {
    secrets->secrets[std::string(speech::kCredentialPrefix) + std::string(provider)] =
        std::move(key);
  }

  // Starts a recording whose capture yields `script`.
  JobReply record(bool prepared = false, FakeCaptureScript script = {}) {
    runtime.fakes.microphones->push_open(std::move(script));
    return runtime.run(protocol::Record{.prepared = prepared});
  }

  // The job the runtime handed to the transcription worker.
  TranscribeJob take_job() {
    auto job = runtime.jobs.try_receive();
    EXPECT_TRUE(job) << "no job was submitted";
    if (!job) {
      return {};
    }
    EXPECT_TRUE(std::holds_alternative<TranscribeJob>(*job));
    return std::get<TranscribeJob>(std::move(*job));
  }

  // Records, stops and takes the job: the runtime then waits for the job's result.
  TranscribeJob record_and_stop(bool prepared = false) {
    FakeCaptureScript script;
    script.chunks = {std::vector<float>(16000, 0.25F)};
    EXPECT_TRUE(record(prepared, std::move(script)));
    EXPECT_TRUE(runtime.run(protocol::Stop{}));
    return take_job();
  }

  // Sends a result as the transcription worker does and applies it as the worker loop does.
  void answer(WorkerEvent event) {
    ASSERT_TRUE(runtime.results.try_send(std::move(event)));
    apply_worker_events(runtime.state());
  }
  void answer(const TranscribeJob& job, std::expected<std::string, std::string> result,
              std::uint64_t elapsed_ms = 1234) {
    answer(
        TranscribedEvent{.result = std::move(result), .jobId = job.jobId, .elapsedMs = elapsed_ms});
  }

  RuntimeHarness runtime;
  std::shared_ptr<platform::FakeSecretStore> secrets =
      std::make_shared<platform::FakeSecretStore>();
};

}  // namespace sayloom::runtime::testing
