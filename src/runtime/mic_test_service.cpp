/*
 * Adapts the mic_test state functions to the runtime's MicTest interface. Each override forwards
 * to the matching mic_test function on the one MicTestState it owns, and tick turns that state's
 * tick result into the runtime's own tick kinds.
 */
#include "runtime/mic_test_service.h"

#include <utility>
#include <variant>

namespace sayloom::runtime {

namespace {

// A runtime given no clock runs on the system's, as the worker itself does.
std::shared_ptr<Clock> clock_or_system(std::shared_ptr<Clock> clock) {
  return clock ? std::move(clock) : system_clock();
}

}  // namespace

// Each clock lambda holds its own shared pointer from clock_or_system, so the environment keeps
// the clock alive for as long as the state lives.
MicTestAudioHost::MicTestAudioHost(std::shared_ptr<platform::AudioHost> host,
                                   std::shared_ptr<Clock> given_clock)
    : state_(mic_test::MicTestEnvironment{
          .host = std::move(host),
          .monotonic_now = [clock =
                                clock_or_system(given_clock)] { return clock->monotonic_now(); },
          .now_unix_ms = [clock = clock_or_system(given_clock)] { return clock->now_unix_ms(); },
      }) {}

void MicTestAudioHost::reset() {
  mic_test::mic_test_clear(state_);
}

std::expected<void, std::string> MicTestAudioHost::start(
    std::string id, const corvane::MicrophoneSettings& microphone) {
  return mic_test::mic_test_start(state_, std::move(id), microphone);
}

std::expected<void, std::string> MicTestAudioHost::finish() {
  return mic_test::mic_test_finish(state_);
}

std::expected<void, std::string> MicTestAudioHost::play(std::int8_t gain_db) {
  return mic_test::mic_test_play(state_, gain_db);
}

void MicTestAudioHost::stop_playback() {
  mic_test::mic_test_stop_playback(state_);
}

// A recording tick becomes progress carrying its seconds, RMS and peak, a changed-view tick
// becomes MicTestChanged, and any other result becomes MicTestNothing.
MicTestTick MicTestAudioHost::tick() {
  mic_test::MicTestTick tick = mic_test::mic_test_tick(state_);
  if (auto* recording = std::get_if<mic_test::MicTestRecording>(&tick)) {
    return MicTestProgress{
        .seconds = recording->seconds, .rms = recording->rms, .peak = recording->peak};
  }
  if (std::holds_alternative<mic_test::MicTestChangedView>(tick)) {
    return MicTestChanged{};
  }
  return MicTestNothing{};
}

}  // namespace sayloom::runtime
