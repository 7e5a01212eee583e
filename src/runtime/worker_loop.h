#pragma once

// The runtime worker thread: its start, its loop over the request queue, and its end.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "platform/global_shortcuts.h"
#include "platform/web_shell.h"
#include "protocol/state_snapshot.h"
#include "runtime/bridge.h"
#include "runtime/runtime_state.h"
#include "runtime/services.h"
#include "store/store.h"

namespace sayloom::runtime {

inline constexpr std::chrono::milliseconds kRequestWait{40};
// Requests that act on another program are refused once they waited longer than this.
inline constexpr std::chrono::seconds kStaleRequestAge{3};
inline constexpr std::string_view kStaleRequestMessage =
    "대상 요청의 대기 시간이 초과되었습니다. 늦은 입력은 실행하지 않았습니다.";
inline constexpr std::string_view kWidgetFailureStatus = "실패 · 작업 창 확인";

// What start-up hands to the runtime worker.
struct RuntimeStart {
  protocol::StateSnapshot firstView;
  Bridge bridge;
  Receiver<BridgeRequest> requests;
  store::DocumentStore store;
  std::filesystem::path modelsDir;
  platform::WebShell* app = nullptr;
  Services services;
  // The system-wide shortcut service; none in tests that do without keys.
  platform::GlobalShortcuts* shortcuts = nullptr;
};

// The runtime worker's ends of its two channels.
struct WorkerChannels {
  Sender<TranscriptionJob> jobSender;
  Receiver<WorkerEvent> eventReceiver;
  Sender<WorkerEvent> eventSender;
};

// Builds the state from what start-up handed over (the request receiver stays with the
// caller) and initialises the slot target table; without one the runtime runs on.
RuntimeState make_runtime_state(RuntimeStart& start, WorkerChannels channels);

// The rest of the start: finds the saved slot targets again and reports those it could not,
// then publishes.
void start_runtime(RuntimeState& state);

// One request: the stale rule, the handler, the error into `message`, the publication, then
// the answer, which shares that publication.
void process_request(RuntimeState& state, BridgeRequest request);

// Applies every result the worker threads have sent, in arrival order, without waiting.
void apply_worker_events(RuntimeState& state);

// Waits up to 40 ms for a request, runs it, applies results and runs the tick, until the queue
// is closed.
void run_worker_loop(RuntimeState& state, Receiver<BridgeRequest>& requests);

// The whole worker thread: starts the transcription worker, runs the loop, and at its end
// stops downloads and joins every thread it started.
void runtime_thread_main(RuntimeStart start);

// The running runtime worker. close() (also run by the destructor) closes the request queue,
// so requests still waiting are answered with kWorkerGoneMessage, and joins the worker, which
// has joined the transcription worker and the download threads. Owned by the thread that
// started it (start-up, then main()).
class RuntimeWorker {
 public:
  static std::expected<RuntimeWorker, std::string> start(RuntimeStart start);

  RuntimeWorker(RuntimeWorker&&) noexcept = default;
  RuntimeWorker& operator=(RuntimeWorker&&) = delete;
  ~RuntimeWorker() { close(); }

  void close();

 private:
  RuntimeWorker(Bridge bridge, std::thread thread)
      : bridge_(std::move(bridge)), thread_(std::move(thread)) {}

  Bridge bridge_;
  std::thread thread_;
};

}  // namespace sayloom::runtime
