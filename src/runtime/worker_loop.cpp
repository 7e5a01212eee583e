/*
 * Runs the runtime worker thread. runtime_thread_main makes the job and event channels, starts a
 * transcription worker only when a transcriber service exists, builds the state with
 * make_runtime_state, restores slot targets in start_runtime, then hands control to
 * run_worker_loop. Each pass waits up to kRequestWait for one bridge request, processes it, drains
 * worker events and runs the tick, and a closed queue ends the loop. RuntimeWorker::close sets the
 * cancel flag, closes the queue and joins the thread. That thread joins the transcription and
 * download threads only after the state is gone.
 */
#include "runtime/worker_loop.h"

#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "corvane/validation.h"
#include "runtime/handle_command.h"
#include "runtime/publish.h"
#include "runtime/settings_and_shortcuts.h"
#include "runtime/targets.h"
#include "runtime/tick.h"
#include "runtime/transcription.h"

namespace sayloom::runtime {
namespace {

// Scope texts for slot statuses set in start_runtime: a failed restore, a successful restore, and
// a slot that was bound but has no locator.
constexpr std::string_view kRestoreFailedScope = "저장 대상 복원 필요";
constexpr std::string_view kRestoredScope = "재시작 후 프로그램·창·유일한 입력 요소 검증";
constexpr std::string_view kNoLocatorReason =
    "이전 버전의 등록에는 복원 정보가 없습니다. 한 번 다시 등록하면 이후 자동 검증합니다.";
constexpr std::string_view kNoLocatorScope = "재등록 필요";

// Requests that act on another program; they must not run late.
bool acts_on_targets(const protocol::Command& command) {
  // Only these three command alternatives are subject to the stale rule; every other command runs
  // however long it waited.
  return std::holds_alternative<protocol::WidgetRecord>(command) ||
         std::holds_alternative<protocol::Capture>(command) ||
         std::holds_alternative<protocol::Deliver>(command);
}

// Joins the 1-based slot numbers with ", " into one message, e.g. {2, 5} gives "2, 5";
// start_runtime calls it only with a non-empty list.
std::string restore_failed_message(const std::vector<std::uint8_t>& slots) {
  std::string numbers;
  for (const std::uint8_t slot : slots) {
    if (!numbers.empty()) {
      numbers += ", ";
    }
    numbers += std::to_string(slot);
  }
  return "슬롯 " + numbers +
         " 연결을 복원하지 못했습니다. 대상 상태에서 이유를 확인하세요. 등록 정보는 "
         "보존했습니다.";
}

}  // namespace

// start is taken by reference, so firstView, store and modelsDir are moved out of it, while app,
// shortcuts, bridge and services are copied; requests stays with the caller.
RuntimeState make_runtime_state(RuntimeStart& start, WorkerChannels channels) {
  RuntimeState state;
  state.view = std::move(start.firstView);
  state.app = start.app;
  state.shortcutService = start.shortcuts;
  state.bridge = start.bridge;
  state.jobSender = std::move(channels.jobSender);
  state.eventReceiver = std::move(channels.eventReceiver);
  state.eventSender = std::move(channels.eventSender);
  state.store = std::move(start.store);
  state.modelsDir = std::move(start.modelsDir);
  state.services = start.services;
  // The clock is filled in before lastWidgetCheck reads it, and process_request relies on it being
  // set.
  if (!state.services.clock) {
    state.services.clock = system_clock();
  }
  // The mic test state is reset at start, so no earlier test state carries into this run.
  state.micTestState = start.services.micTest;
  if (state.micTestState) {
    state.micTestState->reset();
  }
  state.lastWidgetCheck = state.services.clock->monotonic_now();
  state.lastPublished = state.bridge.published->read();
  if (state.services.targets) {
    // Without a slot table the runtime runs on; every target request then says why.
    if (auto engine = state.services.targets->init_ui_automation()) {
      state.targetEngine = std::move(*engine);
    }
  }
  return state;
}

void start_runtime(RuntimeState& state) {
  std::vector<protocol::Health>& targets = state.view.targets;
  // A short status list is replaced whole, so every index below kSlotCount can be written below.
  if (targets.size() < corvane::kSlotCount) {
    targets = initial_target_statuses(corvane::kSlotCount, now_unix_ms(state));
  }
  std::vector<std::uint8_t> not_restored;
  const std::vector<corvane::Slot>& slots = state.view.document.slots;
  // Bounded by both kSlotCount and the document's slots; index 0 is reported as slot 1.
  for (std::size_t index = 0; index < corvane::kSlotCount && index < slots.size(); ++index) {
    const corvane::Slot& slot = slots[index];
    const auto number = static_cast<std::uint8_t>(index + 1);
    // A slot with neither a locator nor a nonzero bindingRevision keeps its initial status and is
    // not reported.
    if (slot.locator) {
      if (!state.targetEngine) {
        targets[index] = make_status(state, "yellow", kNoInputTargetsMessage, kRestoreFailedScope);
        not_restored.push_back(number);
        continue;
      }
      // A clone is passed, so the document's locator is left as it was.
      auto found = state.targetEngine->refind_target(index, clone_target_locator(*slot.locator));
      if (found) {
        targets[index] = make_status(state, "green", *found, kRestoredScope);
      } else {
        targets[index] = make_status(state, "yellow", found.error(), kRestoreFailedScope);
        not_restored.push_back(number);
      }
    } else if (slot.bindingRevision != 0) {
      targets[index] = make_status(state, "yellow", kNoLocatorReason, kNoLocatorScope);
      not_restored.push_back(number);
    }
  }
  if (!not_restored.empty()) {
    state.view.message = restore_failed_message(not_restored);
  }
  // A shortcut failure overwrites the restore message, because it is assigned later.
  if (auto registered = register_shortcuts_at_start(state); !registered) {
    state.view.message = std::move(registered.error());
  }
  publish_state(state);
}

void process_request(RuntimeState& state, BridgeRequest request) {
  const MonotonicInstant now = state.services.clock->monotonic_now();
  // The age is clamped to zero if the clock reads earlier than queuedAt.
  const auto age = now > request.queuedAt ? now - request.queuedAt : MonotonicInstant::duration{};
  CommandResult result;
  if (age > kStaleRequestAge && acts_on_targets(request.command)) {
    result = std::unexpected(std::string(kStaleRequestMessage));
  } else {
    result = handle_command(state, std::move(request.command), request.generation);
  }
  if (!result) {
    state.view.message = result.error();
    if (state.view.widget) {
      state.view.widgetStatus = kWidgetFailureStatus;
    }
  }
  // Publishing happens even on failure, so the error message reaches the shell, and the success
  // answer carries the lastPublished snapshot from this publication.
  publish_state(state);
  if (request.reply) {
    JobReply answer = result ? JobReply(state.lastPublished)
                             : JobReply(std::unexpected(std::move(result.error())));
    // A requester that stopped waiting is not an error; its answer is dropped.
    (void)request.reply->try_send(std::move(answer));
  }
}

void apply_worker_events(RuntimeState& state) {
  // Ends at the first empty try_receive and never blocks.
  while (auto event = state.eventReceiver.try_receive()) {
    on_transcription_result(state, std::move(*event));
  }
}

void run_worker_loop(RuntimeState& state, Receiver<BridgeRequest>& requests) {
  for (;;) {
    // A timeout still runs events and the tick, about every 40 ms when idle; only kClosed ends the
    // loop.
    auto request = requests.receive_until(std::chrono::steady_clock::now() + kRequestWait);
    if (request) {
      process_request(state, std::move(*request));
    } else if (request.error() == ReceiveError::kClosed) {
      return;
    }
    apply_worker_events(state);
    runtime_tick(state);
  }
}

void runtime_thread_main(RuntimeStart start) {
  auto [job_sender, job_receiver] = make_channel<TranscriptionJob>(kJobChannelCapacity);
  auto [event_sender, event_receiver] = make_channel<WorkerEvent>(kResultChannelCapacity);
  // Without an engine there is no transcription worker: the job channel then has no receiver,
  // and every hand-over is refused as if the worker had gone.
  std::thread transcription;
  if (start.services.transcriber) {
    transcription = std::thread(transcription_worker_main, std::move(job_receiver), event_sender,
                                start.modelsDir, start.services.transcriber,
                                start.services.clock ? start.services.clock : system_clock(),
                                std::chrono::nanoseconds(kModelIdleRelease));
  } else {
    // Replacing the receiver drops the only receiving end of the job channel.
    job_receiver = Receiver<TranscriptionJob>();
  }
  // requests is moved out first, because make_runtime_state leaves it with the caller.
  Receiver<BridgeRequest> requests = std::move(start.requests);
  std::vector<std::thread> downloads;
  {
    RuntimeState state = make_runtime_state(
        start,
        WorkerChannels{std::move(job_sender), std::move(event_receiver), std::move(event_sender)});
    start_runtime(state);
    run_worker_loop(state, requests);
    // The end: a download in progress stops at its next check, and the state goes with its
    // ends of both channels, which ends the transcription worker after its current job. The
    // document is not saved here.
    if (state.activeDownload) {
      state.activeDownload->store(true);
    }
    // The download threads are moved out so they outlive the state and can be joined after it.
    downloads = std::move(state.downloadThreads);
  }
  if (transcription.joinable()) {
    transcription.join();
  }
  for (std::thread& download : downloads) {
    download.join();
  }
}

std::expected<RuntimeWorker, std::string> RuntimeWorker::start(RuntimeStart start) {
  // The bridge is copied before start is moved into the thread.
  Bridge bridge = start.bridge;
  try {
    std::thread thread(runtime_thread_main, std::move(start));
    return RuntimeWorker(std::move(bridge), std::move(thread));
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
}

void RuntimeWorker::close() {
  // An object that was moved from or already closed has nothing to join, so a second call,
  // including the destructor's, does nothing.
  if (!thread_.joinable()) {
    return;
  }
  // A cloud request in progress checks this flag and stops instead of holding up the end.
  bridge_.cancelFlag->store(true);
  // Closing the queue makes receive_until report kClosed, which ends run_worker_loop.
  bridge_.queue.close();
  thread_.join();
}

}  // namespace sayloom::runtime
