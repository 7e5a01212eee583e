// A recording through the real threads: the Bridge, the runtime worker and the transcription
// worker, with the fakes for the microphone and the engine. Also run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "corvane/defaults.h"
#include "models/model_table.h"
#include "platform/linux/file_system_posix.h"
#include "platform/testing/fake_shell.h"
#include "platform/testing/temp_folder.h"
#include "runtime/bridge.h"
#include "runtime/recording.h"
#include "runtime/testing/runtime_harness.h"
#include "runtime/transcription.h"
#include "runtime/worker_loop.h"

namespace sayloom::runtime {
namespace {

using namespace std::chrono_literals;

// Builds everything a real runtime needs before any thread runs: a fake shell with a main window,
// a document store in a temporary folder, one model file on disk and a Bridge whose request queue
// goes into the start. run() then starts the worker, and the tests talk to it only through the
// Bridge, the way the UI thread would.
class ThreadedRecorder {
 public:
  ThreadedRecorder() {
    platform::WindowConfig main_window;
    main_window.label = "main";
    shell.add_window(main_window);
    const std::filesystem::path store_folder = folder / "store";
    // The local model counts as installed when its file has the table's size.
    std::filesystem::create_directories(store_folder / "models");
    const models::ModelSpec& small = models::builtin_models()[0];
    const auto model_file = models::model_file_path(store_folder / "models", small.id);
    std::ofstream(model_file, std::ios::binary).close();
    // resize_file grows the empty file to the table's byte count without writing those bytes, so
    // the model check passes without a real model.
    std::filesystem::resize_file(model_file, small.bytes);

    // The store is not blocked, so saves go through; the first test relies on this when it waits
    // for the saved status.
    store::DocumentStore store{.files = &files, .folder = store_folder, .blocked = false};
    protocol::StateSnapshot view = testing::first_view(
        corvane::default_document(), fakes.clock->now_unix_ms(), "새 작업 공간", "");
    // The queue's receiving end moves into the start, so the worker owns it. The recorder keeps
    // the Bridge to send requests and to read what the worker publishes.
    auto [made_bridge, requests] =
        make_bridge(protocol::PublishedSnapshot::make(view), fakes.clock);
    bridge = made_bridge;
    // run() moves the start out into RuntimeWorker::start, so each recorder is run once.
    start.emplace();
    start->firstView = std::move(view);
    start->bridge = bridge;
    start->requests = std::move(requests);
    start->store = store;
    start->modelsDir = store_folder / "models";
    start->app = &shell;
    start->services = fakes.services();
  }
  // Closes the worker only if run() started one; a recorder whose start failed has nothing to
  // close.
  ~ThreadedRecorder() {
    if (worker) {
      worker->close();
    }
  }

  void run() {
    // ASSERT_TRUE in a void method returns early on failure, which leaves worker empty for the
    // destructor.
    auto started = RuntimeWorker::start(std::move(*start));
    ASSERT_TRUE(started) << started.error();
    worker.emplace(std::move(*started));
  }

  // Blocks the test thread until the worker answers this command. A send the Bridge refuses is
  // recorded as a test failure.
  JobReply request(protocol::Command command) {
    auto [reply, answer] = make_reply_channel();
    EXPECT_TRUE(bridge_send(bridge, std::move(command), std::move(reply)));
    return await_job_reply_blocking(answer);
  }

  // The first publication that satisfies `done`, waiting up to ten seconds for it.
  std::optional<protocol::PublishedSnapshot> wait_for(
      const std::function<bool(const protocol::StateSnapshot&)>& done) {
    // Polls every 2 ms instead of waiting on a signal, so a publication that is replaced within
    // one interval can be missed. Conditions should therefore hold in the final state, not in a
    // passing one.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      protocol::PublishedSnapshot published = bridge.published->read();
      if (done(published.snapshot())) {
        return published;
      }
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }

  // Members are destroyed in reverse order: worker first (after the destructor has closed it), the
  // temporary folder last, so no thread still uses the files when they go.
  platform::testing::TempFolder folder;
  platform::FileSystemPosix files;
  testing::FakeServices fakes;
  platform::testing::FakeShell shell;
  Bridge bridge;
  std::optional<RuntimeStart> start;
  std::optional<RuntimeWorker> worker;
};

testing::FakeCaptureScript one_second() {
  testing::FakeCaptureScript script;
  // A single chunk of 16000 samples; the first test checks that the engine received exactly this
  // count.
  script.chunks = {std::vector<float>(16000, 0.2F)};
  return script;
}

TEST(TranscriptionThreadsTest, ARecordingCrossesBothWorkersAndItsTextIsSaved) {
  ThreadedRecorder recorder;
  recorder.fakes.microphones->push_open(one_second());
  // The 30 ms delay keeps the job inside the engine for a while, so the worker sees it running on
  // the other thread.
  recorder.fakes.transcriber->push({.result = "스레드를 건넌 글", .delay = 30ms});
  recorder.run();

  auto recording = recorder.request(protocol::Record{});
  ASSERT_TRUE(recording) << recording.error();
  EXPECT_EQ(recording->snapshot().activity, kActivityRecording);
  auto stopped = recorder.request(protocol::Stop{});
  ASSERT_TRUE(stopped) << stopped.error();

  // The edited text shows the result was applied. Saving comes after, so the saved status gets a
  // wait of its own below.
  auto done = recorder.wait_for([](const protocol::StateSnapshot& view) {
    return view.document.current.edited == "스레드를 건넌 글";
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(done->snapshot().activity, kActivityIdle);
  EXPECT_EQ(done->snapshot().stt.color, "green");
  EXPECT_EQ(done->snapshot().message, kAppliedMessage);
  auto saved = recorder.wait_for(
      [](const protocol::StateSnapshot& view) { return view.saveStatus == "저장됨"; });
  EXPECT_TRUE(saved);
  const auto calls = recorder.fakes.transcriber->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].samples, 16000u);
}

TEST(TranscriptionThreadsTest, ACancelReachesTheRunningTranscriptionAndItsTextIsDropped) {
  ThreadedRecorder recorder;
  recorder.fakes.microphones->push_open(one_second());
  // hold_answers keeps this result inside the engine until release_answers, so the job is still
  // running when Cancel arrives.
  recorder.fakes.transcriber->push({.result = "버려질 글"});
  recorder.fakes.transcriber->hold_answers();
  recorder.run();

  ASSERT_TRUE(recorder.request(protocol::Record{}));
  ASSERT_TRUE(recorder.request(protocol::Stop{}));
  // A job that has not reached the engine yet is dropped before it runs: wait until this one
  // is inside the engine, where the held answer keeps it until after the cancel.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (recorder.fakes.transcriber->calls().empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(recorder.fakes.transcriber->calls().size(), 1u);
  // The Cancel is answered while the engine still holds its result; only then is the answer
  // released, so the result arrives after the cancel and must be dropped.
  auto cancelled = recorder.request(protocol::Cancel{});
  recorder.fakes.transcriber->release_answers();
  ASSERT_TRUE(cancelled) << cancelled.error();

  auto done = recorder.wait_for(
      [](const protocol::StateSnapshot& view) { return view.message == kCancelledResultMessage; });
  ASSERT_TRUE(done);
  EXPECT_EQ(done->snapshot().activity, kActivityIdle);
  // The released text never reaches the document.
  EXPECT_EQ(done->snapshot().document.current.edited, "");
  // The next recording may start.
  recorder.fakes.transcriber->push({.result = "다음 글", .delay = 0ms});
  auto again = recorder.request(protocol::Record{});
  EXPECT_TRUE(again) << again.error();
}

}  // namespace
}  // namespace sayloom::runtime
