/*
 * Runs the microphone test as a state machine over MicTestState. mic_test_start clears the state
 * and opens a capture at 0 dB. mic_test_tick then drains the capture for the live meter until five
 * seconds of audio or six wall-clock seconds have passed, after which mic_test_finish turns the
 * capture into 16 kHz samples and keeps them as a shared sample. mic_test_play builds an output
 * stream whose callback reads its own reference to that sample, and later ticks poll the
 * playback's event channel for an end instant, a failure or the deadline. Errors are written to
 * view.error as well as returned.
 */
#include "mic_test/mic_test.h"

#include <cmath>
#include <utility>

namespace sayloom::mic_test {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kBadSampleOrGainMessage = "다시 들을 샘플과 게인을 확인하세요.";
constexpr std::string_view kNoOutputMessage = "Windows 기본 출력 장치를 연결한 뒤 다시 들으세요.";
constexpr std::string_view kFormatQueryPrefix = "출력 형식 확인 실패 · ";
constexpr std::string_view kUnnamedOutput = "Windows 기본 출력";
constexpr std::string_view kZeroFormatMessage = "출력 형식을 확인하세요.";
constexpr std::string_view kUnsupportedFormatMessage =
    "Windows 소리 설정에서 지원 출력 형식을 선택하세요.";
constexpr std::string_view kBuildFailedPrefix = "출력 장치를 열지 못했습니다. ";
constexpr std::string_view kStartFailedPrefix = "다시 듣기를 시작하지 못했습니다. ";

// mic_test_play accepts gain_db only from -12 to 12, inclusive.
constexpr std::int8_t kMaxGainDb = 12;
// A source peak at or above this counts as clipped: 0.9999 itself is clipped, 0.9998 is not.
constexpr float kClippedPeak = 0.9999F;

// Ends the playback: releases the stream (no callback runs after) and then the receiver.
MicTestTick stop_playback_with(MicTestState& state, std::optional<std::string> message) {
  state.playback.reset();
  state.view.phase = kPhaseReady;
  // Without a message, the previous error is kept rather than cleared.
  if (message) {
    state.view.error = std::move(*message);
  }
  return MicTestChangedView{};
}

// Requires state.playback to be present. Every pending event is drained before the clock is read,
// so a failure returns at once, even when an end instant or the deadline has already passed.
MicTestTick playback_tick(MicTestState& state) {
  TestPlayback& playback = *state.playback;
  while (std::optional<PlaybackEvent> event = playback.events->try_receive()) {
    if (event->kind == PlaybackEvent::Kind::kFailed) {
      return stop_playback_with(state, std::move(event->message));
    }
    // A later event's end instant overwrites an earlier one.
    playback.endedAt = event->endedAt;
  }
  const SteadyClock::time_point now = state.env.monotonic_now();
  // An end instant still in the future keeps the playback running until a later tick reaches it.
  if (playback.endedAt && now >= *playback.endedAt) {
    return stop_playback_with(state, std::nullopt);
  }
  // The deadline ends a stream that never reports its end, leaving the time-out message in the
  // view.
  if (now >= playback.deadline) {
    return stop_playback_with(state, std::string(kPlaybackTimeoutMessage));
  }
  return MicTestIdle{};
}

// Unlike mic_test_fail, this leaves the phase and any capture alone and only sets the error.
std::unexpected<std::string> fail_playback(MicTestState& state, std::string message) {
  state.view.error = message;
  return std::unexpected(std::move(message));
}

}  // namespace

void mic_test_clear(MicTestState& state) {
  // Playback first: its stream stops before the sample it reads is dropped here (the callback
  // holds its own reference anyway).
  state.playback.reset();
  state.testCapture.reset();
  state.view = protocol::MicTestSnapshot{};
  state.startedAt.reset();
  // A fresh empty vector rather than null, so sample->empty() can be tested without a null check.
  state.sample = std::make_shared<const std::vector<float>>();
}

std::expected<void, std::string> mic_test_start(MicTestState& state, std::string id,
                                                const corvane::MicrophoneSettings& microphone) {
  // Clearing first drops any earlier capture, sample and playback, so a new test never plays an
  // old sample.
  mic_test_clear(state);
  state.view.checkedAt = state.env.now_unix_ms();
  state.view.id = std::move(id);
  // The stored name is shown until the opened capture reports its own; if opening fails, the
  // stored name stays in the view.
  state.view.input = microphone.deviceName;
  // The test records at 0 dB whatever the settings' gain: the gain is chosen when playing back,
  // so one recording can be heard at several gains.
  std::expected<audio::AudioCapture, std::string> capture =
      audio::open_microphone(*state.env.host, microphone, kTestSeconds, 0);
  if (!capture) {
    return mic_test_fail(state, std::move(capture.error()));
  }
  state.view.input = capture->deviceName();
  state.testCapture.emplace(std::move(*capture));
  state.view.phase = kPhaseRecording;
  // startedAt feeds the wall-clock limit checked in mic_test_tick.
  state.startedAt = state.env.monotonic_now();
  return {};
}

std::unexpected<std::string> mic_test_fail(MicTestState& state, std::string message) {
  state.testCapture.reset();
  state.view.checkedAt = state.env.now_unix_ms();
  state.view.phase = kPhaseFailed;
  state.view.error = message;
  return std::unexpected(std::move(message));
}

std::expected<void, std::string> mic_test_finish(MicTestState& state) {
  if (!state.testCapture) {
    // With no capture there is nothing to finish: the view is left unchanged and only the message
    // is returned.
    return std::unexpected(std::string(kNotRecordingMessage));
  }
  // The capture is moved out and the optional reset before finishing, so testCapture is empty on
  // every return path below.
  audio::AudioCapture capture = std::move(*state.testCapture);
  state.testCapture.reset();
  audio::CapturedAudio captured = audio::finish_capture_resample(std::move(capture));
  if (captured.error) {
    return mic_test_fail(state, std::move(*captured.error));
  }
  if (captured.samples.empty()) {
    return mic_test_fail(state, std::string(kNoSoundMessage));
  }
  // A not-a-number peak compares false and so never counts as clipped.
  state.view.sourceClipped = captured.sourcePeak >= kClippedPeak;
  // The peak of the 16 kHz samples kept for playback, skipping NaN values.
  float peak = 0.0F;
  for (float value : captured.samples) {
    if (!std::isnan(value)) {
      peak = std::max(peak, std::fabs(value));
    }
  }
  state.view.peak = peak;
  // The length at 16 kHz gives the duration: 80,000 samples give 5.0 s.
  state.view.seconds = static_cast<double>(captured.samples.size()) / 16000.0;
  // A new shared vector replaces the old one, so a playback callback still holding the old one
  // keeps reading it unchanged.
  state.sample = std::make_shared<const std::vector<float>>(std::move(captured.samples));
  state.view.checkedAt = state.env.now_unix_ms();
  state.view.phase = kPhaseReady;
  state.startedAt.reset();
  return {};
}

MicTestTick mic_test_tick(MicTestState& state) {
  if (state.testCapture) {
    audio::AudioCapture& capture = *state.testCapture;
    // Draining also yields the live levels. A drain error fails the test, and the view change is
    // reported at once.
    std::expected<audio::CaptureLevels, std::string> levels = audio::drain_capture(capture);
    if (!levels) {
      (void)mic_test_fail(state, std::move(levels.error()));
      return MicTestChangedView{};
    }
    // A zero device rate counts as no audio, which avoids dividing by zero; then only the
    // wall-clock limit can end the test.
    const double seconds =
        capture.sampleRate() == 0
            ? 0.0
            : static_cast<double>(capture.samples().size()) / capture.sampleRate();
    const SteadyClock::time_point now = state.env.monotonic_now();
    // Whole seconds, truncated: 5.9 s counts as 5, so the wall-clock limit ends the test only once
    // a full 6 s have passed.
    const std::int64_t elapsed =
        state.startedAt
            ? std::chrono::duration_cast<std::chrono::seconds>(now - *state.startedAt).count()
            : 0;
    // Recording continues only while both limits are unmet; whichever is reached first finishes
    // the test.
    if (seconds < static_cast<double>(kTestSeconds) && elapsed < kTestWallSeconds) {
      return MicTestRecording{.rms = levels->rms, .peak = levels->peak, .seconds = seconds};
    }
    // Whatever finishing reports is already recorded in the view.
    (void)mic_test_finish(state);
    return MicTestChangedView{};
  }
  // Polled only when no capture is open; an open recording takes precedence.
  if (state.playback) {
    return playback_tick(state);
  }
  return MicTestIdle{};
}

std::expected<void, std::string> mic_test_play(MicTestState& state, std::int8_t gain_db) {
  // Checked before anything is stopped, so a bad gain or an empty sample leaves a running playback
  // untouched.
  if (gain_db < -kMaxGainDb || gain_db > kMaxGainDb || state.sample->empty()) {
    return std::unexpected(std::string(kBadSampleOrGainMessage));
  }
  // Any current playback stops first, and the old error and output name are cleared, so the view
  // reflects only this attempt.
  state.playback.reset();
  state.view.phase = kPhaseReady;
  state.view.error.clear();
  state.view.output.clear();

  // This copy of the shared pointer keeps this sample alive for the feed, even if state.sample is
  // replaced later.
  std::shared_ptr<const std::vector<float>> sample = state.sample;
  platform::AudioHost& host = *state.env.host;
  // A layer that cannot even say which device is the default has no usable output either.
  auto device = host.default_output();
  // Fails both when the query errors and when it succeeds but names no device.
  if (!device || !*device) {
    return fail_playback(state, std::string(kNoOutputMessage));
  }
  const platform::AudioEndpoint endpoint = **device;
  auto format = host.default_format(endpoint);
  if (!format) {
    return fail_playback(state, std::string(kFormatQueryPrefix) + format.error());
  }
  const std::string name = endpoint.name ? *endpoint.name : std::string(kUnnamedOutput);
  auto events = std::make_shared<PlaybackChannel>();
  if (format->rate == 0 || format->channels == 0) {
    return fail_playback(state, std::string(kZeroFormatMessage));
  }
  // One conversion routine is picked per device sample type; kOther has none and fails here.
  void (*callback)(PlaybackFeed&, void*, std::size_t, const platform::OutputTiming&) = nullptr;
  switch (format->type) {
    case platform::SampleType::kS16:
      callback = playback_callback_i16;
      break;
    case platform::SampleType::kS32:
      callback = playback_callback_i32;
      break;
    case platform::SampleType::kU16:
      callback = playback_callback_u16;
      break;
    case platform::SampleType::kF32:
      callback = playback_callback_f32;
      break;
    case platform::SampleType::kOther:
      return fail_playback(state, std::string(kUnsupportedFormatMessage));
  }
  // The feed belongs to the data callback alone from here on; the callback owns it through the
  // shared pointer so it lives exactly as long as the stream's callback does.
  auto feed = std::make_shared<PlaybackFeed>(PlaybackFeed{
      .events = events,
      .sample = std::move(sample),
      .position = 0,
      .outputRate = format->rate,
      .gain = gain_factor(gain_db),
      .channels = format->channels,
      .endSent = false,
  });
  auto stream = host.build_output_stream(
      endpoint, *format,
      [feed, callback](void* out, std::size_t count, const platform::OutputTiming& timing) {
        callback(*feed, out, count, timing);
      },
      [events](const std::string& message) { playback_error_callback(*events, message); });
  if (!stream) {
    return fail_playback(state, std::string(kBuildFailedPrefix) + stream.error());
  }
  if (auto started = (*stream)->start(); !started) {
    // A stream that was built but failed to start is released before the failure is reported.
    stream->reset();
    return fail_playback(state, std::string(kStartFailedPrefix) + started.error());
  }
  // Playback state is stored only after start succeeds, which keeps playback present exactly while
  // the phase is "playing".
  TestPlayback& playback = state.playback.emplace();
  playback.events = std::move(events);
  playback.deadline = state.env.monotonic_now() + kPlaybackDeadline;
  playback.stream = std::move(*stream);
  // playId grows by one on each successful start only.
  state.view.playId += 1;
  state.view.output = name;
  state.view.phase = kPhasePlaying;
  return {};
}

void mic_test_stop_playback(MicTestState& state) {
  state.playback.reset();
  // With no sample kept, the phase is left as it was.
  if (!state.sample->empty()) {
    state.view.phase = kPhaseReady;
  }
}

}  // namespace sayloom::mic_test
