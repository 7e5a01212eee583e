/*
 * Runs one periodic pass over the runtime state: the microphone test, the widget position, the
 * active recording and status ageing, in that order. Each step reads the clock through the
 * services and either emits events to windows or republishes the state. Each step publishes on its
 * own, so one tick can publish several times.
 */
#include "runtime/tick.h"

#include <cmath>
#include <string>
#include <variant>

#include "runtime/handle_command.h"
#include "runtime/publish.h"
#include "runtime/window_labels.h"

namespace sayloom::runtime {
namespace {

constexpr std::string_view kSlotAgedReason =
    "등록은 유지됩니다. 입력 버튼을 누르면 실제 대상과 포커스를 다시 확인합니다. 이 상태만으로 "
    "입력을 차단하지 않습니다.";
constexpr std::string_view kSlotAgedScope = "입력 직전 재확인";
constexpr std::string_view kSttAgedReason =
    "마지막 확인 후 시간이 지났습니다. 다음 녹음에서 다시 확인합니다.";
constexpr std::string_view kMicrophoneConfirmedScope = "선택한 장치의 실제 입력 프레임";

bool window_visible(platform::WebShell& app, std::string_view label) {
  return main_window_visible(app, label);
}

// A progress tick sends a mic-meter event to the main window only, tagged with the published test
// id. A change republishes the state, and any other tick does nothing.
void tick_mic_test(RuntimeState& state) {
  if (!state.micTestState) {
    return;
  }
  MicTestTick tick = state.micTestState->tick();
  if (auto* progress = std::get_if<MicTestProgress>(&tick)) {
    if (state.app == nullptr) {
      return;
    }
    const auto& id = state.micTestState->published().id;
    auto payload =
        protocol::mic_meter_payload(id ? std::optional<std::string_view>(*id) : std::nullopt,
                                    progress->peak, progress->rms, progress->seconds);
    (void)state.app->emit_to(kMainWindowLabel, "mic-meter", std::move(payload));
  } else if (std::holds_alternative<MicTestChanged>(tick)) {
    publish_state(state);
  }
}

// Throttled to one check per kWidgetCheckInterval. lastWidgetCheck is set before the early
// returns, so a hidden or collapsed widget still uses up the interval.
void tick_widget_position(RuntimeState& state) {
  const MonotonicInstant now = state.services.clock->monotonic_now();
  if (now - state.lastWidgetCheck < kWidgetCheckInterval) {
    return;
  }
  state.lastWidgetCheck = now;
  platform::WebShell* app = state.app;
  if (app == nullptr || !app->has_window(kWidgetWindowLabel) || state.view.widgetCollapsed) {
    return;
  }
  auto visible = app->is_visible(kWidgetWindowLabel);
  if (!visible || !*visible) {
    return;
  }
  auto position = app->outer_position(kWidgetWindowLabel);
  if (!position) {
    return;
  }
  const corvane::Position moved{position->x, position->y};
  auto& saved = state.view.document.widgetPosition;
  // An unchanged position is not saved again.
  if (saved && *saved == moved) {
    return;
  }
  saved = moved;
  // On a failed save the new position stays in the view and the error becomes the message; the
  // state is published either way.
  if (auto result = save_and_publish(state); !result) {
    state.view.message = result.error();
  }
  publish_state(state);
}

void tick_recording(RuntimeState& state) {
  if (!state.activeCapture) {
    return;
  }
  OpenCapture& capture = *state.activeCapture;
  auto levels = capture.drain_capture();
  bool stop = false;
  if (!levels) {
    state.view.message = levels.error();
    stop = true;
  } else {
    // For example, 48000 samples at 16000 Hz give 3.0 s. A zero rate gives 0 instead of dividing.
    const double seconds =
        capture.sample_rate() == 0
            ? 0.0
            : static_cast<double>(capture.sample_count()) / capture.sample_rate();
    bool changed = false;
    // The first drain that has audio turns the microphone status green with the device name. Later
    // drains skip this because the colour is already green.
    if (seconds > 0 && state.view.microphone.color != "green") {
      state.view.microphone =
          make_status(state, "green", capture.device_name(), kMicrophoneConfirmedScope);
      changed = true;
    }
    if (state.app != nullptr) {
      for (const std::string_view label : {kMainWindowLabel, kWidgetWindowLabel}) {
        if (window_visible(*state.app, label)) {
          (void)state.app->emit_to(label, "wave",
                                   protocol::wave_payload(levels->peak, levels->rms, seconds));
        }
      }
    }
    if (changed) {
      publish_state(state);
    }
    // An azure session gets its own limit.
    const bool azure = state.session && state.session->settingsCopy.model == "azure";
    const double limit = azure ? kAzureRecordingLimitSeconds : kRecordingLimitSeconds;
    // A NaN never reaches the limit.
    stop = seconds >= limit;
  }
  if (!stop) {
    return;
  }
  // The stop runs as a Stop command with the current generation, like a user stop. A failure only
  // becomes the message.
  auto stopped = handle_command(state, protocol::Stop{}, state.bridge.generation->load());
  if (!stopped) {
    state.view.message = stopped.error();
  }
  publish_state(state);
}

// Saturates at 0 when the clock reads earlier than the check time. For example, now 1000 with a
// check at 1500 gives 0, so a system clock set back never ages a status.
std::uint64_t age_of(std::uint64_t now, std::uint64_t checked_at) {
  return now > checked_at ? now - checked_at : 0;
}

// Only green statuses age, and they turn yellow. The slot reason says the binding is kept, while
// the STT status is rebuilt with the provider label. All changes share one publish.
void tick_status_ageing(RuntimeState& state) {
  bool changed = false;
  for (protocol::Health& target : state.view.targets) {
    if (target.color == "green" &&
        age_of(now_unix_ms(state), target.checkedAt) > kSlotStatusMaxAgeMs) {
      target.color = "yellow";
      target.reason = kSlotAgedReason;
      target.scope = kSlotAgedScope;
      changed = true;
    }
  }
  protocol::Health& stt = state.view.stt;
  if (stt.color == "green" && age_of(now_unix_ms(state), stt.checkedAt) > kSttStatusMaxAgeMs) {
    stt = make_status(state, "yellow", kSttAgedReason,
                      provider_label(state.view.document.settings.model));
    changed = true;
  }
  if (changed) {
    publish_state(state);
  }
}

}  // namespace

void runtime_tick(RuntimeState& state) {
  tick_mic_test(state);
  tick_widget_position(state);
  tick_recording(state);
  tick_status_ageing(state);
}

}  // namespace sayloom::runtime
