#pragma once

// A runtime on the test's own thread: the state built as the worker builds it, with a real
// store in a temporary folder (behind a file service that can be made to fail), the fake shell
// with both windows, the fake services, and the test's ends of the job and result channels.
// Requests run exactly as the worker loop runs them, without any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/document.h"
#include "platform/linux/file_system_posix.h"
#include "platform/testing/fake_shell.h"
#include "platform/testing/fault_injecting_file_system.h"
#include "platform/testing/temp_folder.h"
#include "protocol/state_snapshot.h"
#include "runtime/bridge.h"
#include "runtime/runtime_state.h"
#include "runtime/testing/fake_services.h"
#include "runtime/worker_loop.h"

namespace sayloom::runtime::testing {

// The view start-up makes for `document` (runtime::first_view), stamped with `now_ms`, with no
// API key stored and no model listed.
protocol::StateSnapshot first_view(corvane::Document document, std::uint64_t now_ms,
                                   std::string save_status, std::string storage_path);

// A "state" event parsed back into the members tests look at.
struct StateEvent {
  std::uint64_t sequence = 0;
  std::string saveStatus;
  std::string message;
  std::string payload;
};
// The "state" events the shell has seen, in order.
std::vector<StateEvent> state_events(const platform::testing::FakeShell& shell);

// Test thread only.
class RuntimeHarness {
 public:
  explicit RuntimeHarness(corvane::Document document = default_test_document());
  // `configure` scripts the fakes before the state is built (for what the build itself uses,
  // such as the slot target table).
  RuntimeHarness(corvane::Document document, const std::function<void(FakeServices&)>& configure);
  ~RuntimeHarness();

  static corvane::Document default_test_document();

  RuntimeState& state() { return *state_; }
  protocol::StateSnapshot& view() { return state_->view; }
  corvane::Document& document() { return state_->view.document; }

  // Runs one request as the worker loop does and returns its answer. The request carries the
  // generation counter's current value unless given, and was queued `age` before now.
  JobReply run(protocol::Command command, std::optional<std::uint64_t> generation = std::nullopt,
               std::chrono::nanoseconds age = std::chrono::nanoseconds::zero());
  // The same through bridge_send and the queue, so the request is stamped as any other.
  JobReply send(protocol::Command command);

  // The "state" events emitted so far.
  std::vector<StateEvent> state_events() const { return testing::state_events(shell); }

  // The document as saved on disk now, or nullopt when no state file is readable.
  std::optional<corvane::Document> saved_document();

  platform::testing::TempFolder folder;
  platform::FileSystemPosix realFiles;
  platform::testing::FaultInjectingFileSystem files{realFiles};
  FakeServices fakes;
  platform::testing::FakeShell shell;
  Bridge bridge;
  Receiver<BridgeRequest> requests;
  // The transcription worker's ends: the jobs the runtime submits and the results to send it.
  Receiver<TranscriptionJob> jobs;
  Sender<WorkerEvent> results;

 private:
  std::unique_ptr<RuntimeState> state_;
};

}  // namespace sayloom::runtime::testing
