#pragma once

// The five-second microphone test: a short recording with a live level meter, kept as a 16 kHz
// sample, and its playback on the default output device at an adjustable gain.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/capture.h"
#include "corvane/settings.h"
#include "mic_test/playback.h"
#include "platform/audio_host.h"
#include "protocol/state_snapshot.h"

namespace sayloom::mic_test {

inline constexpr std::uint64_t kTestSeconds = 5;
// A device that delivers too little still ends the test once this many whole seconds passed.
inline constexpr std::int64_t kTestWallSeconds = 6;

inline constexpr std::string_view kPhaseRecording = "recording";
inline constexpr std::string_view kPhaseReady = "ready";
inline constexpr std::string_view kPhasePlaying = "playing";
inline constexpr std::string_view kPhaseFailed = "failed";

inline constexpr std::string_view kNoSoundMessage =
    "입력된 소리가 없습니다. 마이크를 확인하고 다시 녹음하세요.";
inline constexpr std::string_view kNotRecordingMessage = "테스트 녹음이 끝났습니다.";

// What the test needs from outside: the audio layer and the two clocks. The monotonic clock
// must be the steady clock's time line, because the playback callbacks stamp their end instant
// from the audio layer's steady-clock timings. Both functions may be called from the runtime
// worker only.
struct MicTestEnvironment {
  std::shared_ptr<platform::AudioHost> host;
  std::function<std::chrono::steady_clock::time_point()> monotonic_now;
  std::function<std::uint64_t()> now_unix_ms;
};

// The test's state. Runtime worker thread only; the playback's audio callbacks share only the
// immutable sample and the playback event channel with it.
struct MicTestState {
  explicit MicTestState(MicTestEnvironment environment) : env(std::move(environment)) {}

  // Kept across clearing: the test's services, not part of any one test.
  MicTestEnvironment env;

  // Present exactly while `view.phase` is "recording".
  std::optional<audio::AudioCapture> testCapture;
  // Present exactly while `view.phase` is "playing".
  std::optional<TestPlayback> playback;
  protocol::MicTestSnapshot view;
  std::optional<std::chrono::steady_clock::time_point> startedAt;
  // The finished recording at 16 kHz; replaced as a whole, never changed in place, so the
  // playback callback can keep reading its own reference.
  std::shared_ptr<const std::vector<float>> sample = std::make_shared<const std::vector<float>>();
};

struct MicTestIdle {};
struct MicTestRecording {
  float rms = 0.0F;
  float peak = 0.0F;
  double seconds = 0.0;
};
struct MicTestChangedView {};
using MicTestTick = std::variant<MicTestIdle, MicTestRecording, MicTestChangedView>;

// Returns the state to the empty test, stopping any recording or playback. The environment
// stays.
void mic_test_clear(MicTestState& state);

// Clears, then opens the microphone of `microphone` for at most five seconds at 0 dB. On
// failure the test shows "failed" with the opening message, which is also returned.
std::expected<void, std::string> mic_test_start(MicTestState& state, std::string id,
                                                const corvane::MicrophoneSettings& microphone);

// Ends the test recording and keeps its 16 kHz sample (phase "ready").
std::expected<void, std::string> mic_test_finish(MicTestState& state);

// Records a failure (closing the capture) and returns `message` as the error.
std::unexpected<std::string> mic_test_fail(MicTestState& state, std::string message);

// The periodic step: the live meter while recording, the automatic end, and the end of
// playback.
MicTestTick mic_test_tick(MicTestState& state);

// Plays the kept sample on the default output device at `gain_db` (-12..12).
std::expected<void, std::string> mic_test_play(MicTestState& state, std::int8_t gain_db);

// Stops the playback; phase "ready" when a sample is kept. Never fails.
void mic_test_stop_playback(MicTestState& state);

}  // namespace sayloom::mic_test
