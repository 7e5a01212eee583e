/*
 * Drives the microphone check through a fake audio host. mic_test_start opens the capture stream,
 * and mic_test_tick meters the samples pushed into it. mic_test_finish, or the five-second limit,
 * turns those samples into the stored sample, which mic_test_play plays through the default
 * output. Every step is checked through state.view and through the capture, playback and sample
 * members of MicTestState. The fixture's clocks move only when a test calls advance or sets now,
 * so time limits are hit exactly at their boundary. The stored sample keeps one value per three
 * raw 48 kHz samples, so 4,800 raw samples give 0.1 s and 1,600 stored values.
 */
#include "mic_test/mic_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "platform/testing/fake_audio_host.h"

namespace sayloom::mic_test {
namespace {

using namespace std::chrono_literals;
using platform::AudioEndpoint;
using platform::AudioFormat;
using platform::FakeAudioHost;
using platform::SampleType;
using SteadyClock = std::chrono::steady_clock;

// Unix-millisecond time that now_unix_ms returns before any advance; tests compare checkedAt with
// it plus the milliseconds passed to advance since then.
constexpr std::uint64_t kStartMs = 1'700'000'000'000;

// A nullopt id opens the host's default input, which the fixture sets to "mic". An id the host
// does not know, such as "wasapi:gone", cannot be opened.
corvane::MicrophoneSettings microphone(std::optional<std::string> id, std::string name) {
  corvane::MicrophoneSettings settings;
  settings.deviceId = std::move(id);
  settings.deviceName = std::move(name);
  return settings;
}

// A test microphone "mic" (48 kHz mono float, "Test mic") as the default input and a speaker
// "spk" (48 kHz stereo float, "Speaker") as the default output, with clocks moved by hand.
class MicTestFixture : public ::testing::Test {
 protected:
  // Both endpoints are 48 kHz float. The speaker is stereo, which is why playback tests read every
  // other float of the output.
  MicTestFixture() {
    FakeAudioHost::Endpoint mic;
    mic.endpoint = {"mic", platform::AudioDirection::kCapture, "Test mic"};
    mic.format = AudioFormat{48000, 1, SampleType::kF32};
    host->add(mic);
    FakeAudioHost::Endpoint speaker;
    speaker.endpoint = {"spk", platform::AudioDirection::kPlayback, "Speaker"};
    speaker.format = AudioFormat{48000, 2, SampleType::kF32};
    host->add(speaker);
    host->set_default_input("mic");
    host->set_default_output("spk");
  }

  // Moves both clocks together so that monotonic deadlines and checkedAt stay in step. A 1 s step
  // adds 1,000 to unixMs, while a step under a millisecond adds nothing to it.
  void advance(SteadyClock::duration step) {
    now += step;
    unixMs += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(step).count());
  }

  // Feeds the capture stream opened most recently, which is the one mic_test_start opened.
  void push(const std::vector<float>& samples) {
    ASSERT_NE(host->last_input_stream(), nullptr);
    host->last_input_stream()->push(std::span<const float>(samples));
  }

  // Starts a test and records `samples` (48 kHz) into it, then ends it as micEnd does.
  void record(const std::vector<float>& samples) {
    ASSERT_TRUE(mic_test_start(state, "t1", microphone(std::nullopt, "Requested")));
    push(samples);
    ASSERT_TRUE(mic_test_finish(state));
  }

  // Valid only once mic_test_play has opened an output stream.
  platform::FakeOutputStream& output() { return *host->last_output_stream(); }

  // The speaker format is stereo F32, so frame f has its left value at 2f and its right value at
  // 2f+1. memcpy turns the bytes into floats instead of reinterpreting the byte buffer.
  std::vector<float> pull_f32(std::size_t frames, platform::OutputTiming timing) {
    std::vector<std::byte> bytes = output().pull(frames, timing);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
  }

  // Both timing points are now; this is used where the moment the buffer is heard does not matter.
  platform::OutputTiming timing_now() const { return {now, now}; }

  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  SteadyClock::time_point now{SteadyClock::duration(std::chrono::hours(1000))};
  std::uint64_t unixMs = kStartMs;
  // Declared after host, now and unixMs so those exist first. The lambdas read now and unixMs
  // through this on every call, so advance changes what the module sees.
  MicTestState state{MicTestEnvironment{
      .host = host,
      .monotonic_now = [this] { return now; },
      .now_unix_ms = [this] { return unixMs; },
  }};
};

TEST_F(MicTestFixture, TheStateStartsAndClearsToTheEmptyTest) {
  EXPECT_EQ(state.view, protocol::MicTestSnapshot{});
  record(std::vector<float>(4800, 0.25F));
  ASSERT_TRUE(mic_test_play(state, 0));
  // Clear must also stop the running playback and drop the stored sample, not only reset the view.
  mic_test_clear(state);
  EXPECT_EQ(state.view, protocol::MicTestSnapshot{});
  EXPECT_FALSE(state.testCapture);
  EXPECT_FALSE(state.playback);
  EXPECT_TRUE(state.sample->empty());
}

TEST_F(MicTestFixture, StartRecordsWithTheOpenedDeviceName) {
  ASSERT_TRUE(mic_test_start(state, "t1", microphone(std::nullopt, "Requested")));
  EXPECT_EQ(state.view.id, "t1");
  EXPECT_EQ(state.view.phase, "recording");
  // The view shows the opened endpoint's name, not the requested "Requested", because the default
  // device was opened.
  EXPECT_EQ(state.view.input, "Test mic");
  EXPECT_EQ(state.view.checkedAt, kStartMs);
  EXPECT_EQ(state.view.playId, 0U);
  EXPECT_TRUE(state.testCapture);
  EXPECT_TRUE(host->last_input_stream()->started());
}

TEST_F(MicTestFixture, AStartThatCannotOpenTheDeviceShowsTheFailure) {
  const auto result = mic_test_start(state, "t2", microphone("wasapi:gone", "Gone mic"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Gone mic 연결을 확인하거나 다른 마이크를 선택하세요.");
  EXPECT_EQ(state.view.phase, "failed");
  EXPECT_EQ(state.view.id, "t2");
  // With no device opened, input falls back to the requested name, and the error message is built
  // from the same name.
  EXPECT_EQ(state.view.input, "Gone mic");
  EXPECT_EQ(state.view.error, result.error());
  EXPECT_EQ(state.view.checkedAt, kStartMs);
  EXPECT_FALSE(state.testCapture);
}

TEST_F(MicTestFixture, TicksWhileRecordingGiveTheLevelsOfWhatArrivedOnly) {
  ASSERT_TRUE(mic_test_start(state, "t1", microphone(std::nullopt, "")));
  struct Step {
    std::vector<float> samples;
    float rms;
    float peak;
    double seconds;
  };
  std::vector<float> mixed(4800, 0.0F);
  mixed[10] = -0.8F;
  // Levels cover only the samples pushed since the previous tick, so the empty step gives zero.
  // One -0.8 among 4,800 zeros gives rms sqrt(0.64/4800) ≈ 0.01155 and peak 0.8. The seconds value
  // keeps adding 0.1 per 4,800 samples.
  const Step steps[] = {
      {std::vector<float>(4800, 0.5F), 0.5F, 0.5F, 0.1},
      {{}, 0.0F, 0.0F, 0.1},
      {mixed, std::sqrt(0.64F / 4800.0F), 0.8F, 0.2},
  };
  for (const Step& step : steps) {
    if (!step.samples.empty()) {
      push(step.samples);
    }
    // While recording, each tick returns a MicTestRecording with levels rather than a changed
    // view.
    MicTestTick tick = mic_test_tick(state);
    auto* recording = std::get_if<MicTestRecording>(&tick);
    ASSERT_NE(recording, nullptr);
    EXPECT_NEAR(recording->rms, step.rms, 1e-6);
    EXPECT_FLOAT_EQ(recording->peak, step.peak);
    EXPECT_DOUBLE_EQ(recording->seconds, step.seconds);
  }
  // The meter never publishes: the view stays as it was at the start.
  EXPECT_EQ(state.view.phase, "recording");
  EXPECT_EQ(state.view.seconds, 0.0);
}

TEST_F(MicTestFixture, RecordingEndsByItselfAtExactlyFiveSecondsOfAudio) {
  ASSERT_TRUE(mic_test_start(state, "t1", microphone(std::nullopt, "")));
  // 239,999 raw samples is one short of 5 s at 48 kHz, so this tick still reports recording.
  push(std::vector<float>(239'999, 0.1F));
  EXPECT_TRUE(std::holds_alternative<MicTestRecording>(mic_test_tick(state)));
  // More than five seconds arrive; the capture keeps exactly 240,000 raw samples.
  push(std::vector<float>(4800, 0.1F));
  // checkedAt then reads kStartMs + 1000, the time of the tick that ended the recording.
  advance(1s);
  EXPECT_TRUE(std::holds_alternative<MicTestChangedView>(mic_test_tick(state)));
  EXPECT_EQ(state.view.phase, "ready");
  EXPECT_DOUBLE_EQ(state.view.seconds, 5.0);
  // 240,000 raw samples become 80,000 stored ones. The peak only needs to be near 0.1 because it
  // is measured on the stored values.
  EXPECT_EQ(state.sample->size(), 80'000U);
  EXPECT_NEAR(state.view.peak, 0.1F, 1e-3);
  EXPECT_EQ(state.view.checkedAt, kStartMs + 1000);
  EXPECT_FALSE(state.testCapture);
  // Once the recording has ended on its own, a tick has nothing left to do.
  EXPECT_TRUE(std::holds_alternative<MicTestIdle>(mic_test_tick(state)));
}

TEST_F(MicTestFixture, ASilentDeviceEndsTheRecordingAfterSixWholeSeconds) {
  ASSERT_TRUE(mic_test_start(state, "t1", microphone(std::nullopt, "")));
  // No samples are pushed. At 5,999 ms the test is still recording, and the next millisecond fails
  // it with the no-sound message.
  advance(5999ms);
  EXPECT_TRUE(std::holds_alternative<MicTestRecording>(mic_test_tick(state)));
  advance(1ms);
  EXPECT_TRUE(std::holds_alternative<MicTestChangedView>(mic_test_tick(state)));
  EXPECT_EQ(state.view.phase, "failed");
  EXPECT_EQ(state.view.error, kNoSoundMessage);
  EXPECT_EQ(state.view.checkedAt, kStartMs + 6000);
}

TEST_F(MicTestFixture, AnUnpluggedMicrophoneFailsTheTestAtTheNextTick) {
  ASSERT_TRUE(mic_test_start(state, "t1", microphone(std::nullopt, "")));
  push(std::vector<float>(480, 0.2F));
  // Samples had already arrived, yet the failure drops them: the sample is empty afterwards.
  host->last_input_stream()->fail("Entity killed");
  EXPECT_TRUE(std::holds_alternative<MicTestChangedView>(mic_test_tick(state)));
  EXPECT_EQ(state.view.phase, "failed");
  EXPECT_EQ(state.view.error, audio::kCaptureEndedMessage);
  EXPECT_FALSE(state.testCapture);
  EXPECT_TRUE(state.sample->empty());
}

TEST_F(MicTestFixture, FinishingMeasuresPeakLengthAndClipping) {
  struct Case {
    const char* name;
    float loudest;  // one raw sample among quiet ones
    bool clipped;
  };
  // A single raw sample decides sourceClipped: a magnitude of 0.9999 or more counts, so -1.0
  // counts and the float just below 0.9999 does not.
  const Case cases[] = {
      {"exactly 0.9999", 0.9999F, true},
      {"just below", std::nextafter(0.9999F, 0.0F), false},
      {"full scale negative", -1.0F, true},
      {"quiet", 0.5F, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> samples(4800, 0.01F);
    samples[2400] = c.loudest;
    record(samples);
    EXPECT_EQ(state.view.phase, "ready");
    EXPECT_EQ(state.view.sourceClipped, c.clipped);
    EXPECT_DOUBLE_EQ(state.view.seconds, 0.1);
    // The peak is compared with the largest magnitude in the stored sample rather than with
    // c.loudest, since stored values may differ from raw ones.
    float largest = 0.0F;
    for (float v : *state.sample) {
      largest = std::max(largest, std::fabs(v));
    }
    EXPECT_EQ(state.view.peak, largest);
    EXPECT_EQ(state.view.error, "");
  }
}

TEST_F(MicTestFixture, FinishWithoutARecordingChangesNothing) {
  record(std::vector<float>(4800, 0.2F));
  const protocol::MicTestSnapshot before = state.view;
  // After record no capture is running, so a second finish is refused and the ready view stays
  // exactly as it was.
  const auto result = mic_test_finish(state);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kNotRecordingMessage);
  EXPECT_EQ(state.view, before);
}

TEST_F(MicTestFixture, AFailedPauseDiscardsTheSamples) {
  // Makes stopping the mic's capture stream fail when finish pauses it. The finish then fails the
  // test and throws away the pushed samples.
  host->find("mic")->input.pause_error = "pause refused";
  ASSERT_TRUE(mic_test_start(state, "t1", microphone(std::nullopt, "")));
  push(std::vector<float>(4800, 0.2F));
  const auto result = mic_test_finish(state);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "마이크 중지 실패");
  EXPECT_EQ(state.view.phase, "failed");
  EXPECT_EQ(state.view.error, "마이크 중지 실패");
  EXPECT_TRUE(state.sample->empty());
}

TEST_F(MicTestFixture, ASecondStartReplacesTheTestAndStopsItsPlayback) {
  record(std::vector<float>(4800, 0.2F));
  ASSERT_TRUE(mic_test_play(state, 0));
  // Starting again during playback stops the playback, resets playId and output, and drops the old
  // sample.
  ASSERT_TRUE(mic_test_start(state, "t2", microphone(std::nullopt, "")));
  EXPECT_FALSE(state.playback);
  EXPECT_EQ(state.view.id, "t2");
  EXPECT_EQ(state.view.playId, 0U);
  EXPECT_EQ(state.view.output, "");
  EXPECT_EQ(state.view.phase, "recording");
  EXPECT_TRUE(state.sample->empty());
}

// --- Playback --------------------------------------------------------------------------------

TEST_F(MicTestFixture, PlayIsRefusedForABadGainOrWithoutASample) {
  // A missing sample and an out-of-range gain share this one refusal message.
  const auto refuse = [&](std::int8_t gain) {
    const auto result = mic_test_play(state, gain);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "다시 들을 샘플과 게인을 확인하세요.");
  };
  refuse(0);  // no test at all
  ASSERT_TRUE(mic_test_start(state, "t1", microphone(std::nullopt, "")));
  refuse(0);  // still recording: the recording goes on
  EXPECT_EQ(state.view.phase, "recording");
  EXPECT_TRUE(state.testCapture);
  push(std::vector<float>(4800, 0.2F));
  ASSERT_TRUE(mic_test_finish(state));
  // Gains from -12 to 12 dB are accepted; 13 and -13 are refused and leave the playback started at
  // -12 as it was.
  ASSERT_TRUE(mic_test_play(state, 12));
  ASSERT_TRUE(mic_test_play(state, -12));
  const protocol::MicTestSnapshot playing = state.view;
  refuse(13);
  refuse(-13);
  // The running playback goes on untouched.
  EXPECT_EQ(state.view, playing);
  EXPECT_TRUE(state.playback);
  EXPECT_EQ(state.view.playId, 2U);
}

TEST_F(MicTestFixture, PlayOpensTheDefaultOutputAndCountsPlaybacks) {
  record(std::vector<float>(4800, 0.2F));
  advance(1s);
  ASSERT_TRUE(mic_test_play(state, 0));
  EXPECT_EQ(state.view.phase, "playing");
  EXPECT_EQ(state.view.playId, 1U);
  EXPECT_EQ(state.view.output, "Speaker");
  // checkedAt stays at the recording time although a second passed, so playing does not update it.
  EXPECT_EQ(state.view.checkedAt, kStartMs);
  EXPECT_TRUE(output().started());
  // The output stream takes the device's own format, not that of the stored sample.
  EXPECT_EQ(output().format(), (AudioFormat{48000, 2, SampleType::kF32}));
}

TEST_F(MicTestFixture, PlayFailuresLeaveTheTestReadyWithTheirMessage) {
  struct Case {
    const char* name;
    std::function<void(FakeAudioHost&)> setup;
    std::string message;
  };
  // Each case breaks one step of opening the output: the default output, reading its format, a
  // zero rate or channel count, an unsupported sample type, building the stream, and starting it.
  const Case cases[] = {
      {"no default output", [](FakeAudioHost& h) { h.set_default_output(std::nullopt); },
       "Windows 기본 출력 장치를 연결한 뒤 다시 들으세요."},
      {"format unreadable",
       [](FakeAudioHost& h) { h.find("spk")->format = std::unexpected("Access denied"); },
       "출력 형식 확인 실패 · Access denied"},
      {"zero rate",
       [](FakeAudioHost& h) {
         h.find("spk")->format = AudioFormat{0, 2, SampleType::kF32};
       },
       "출력 형식을 확인하세요."},
      {"zero channels",
       [](FakeAudioHost& h) {
         h.find("spk")->format = AudioFormat{48000, 0, SampleType::kF32};
       },
       "출력 형식을 확인하세요."},
      {"24-bit output",
       [](FakeAudioHost& h) {
         h.find("spk")->format = AudioFormat{48000, 2, SampleType::kOther};
       },
       "Windows 소리 설정에서 지원 출력 형식을 선택하세요."},
      {"stream not built", [](FakeAudioHost& h) { h.find("spk")->build_error = "No such entity"; },
       "출력 장치를 열지 못했습니다. No such entity"},
      {"stream not started",
       [](FakeAudioHost& h) { h.find("spk")->output.start_error = "Bad state"; },
       "다시 듣기를 시작하지 못했습니다. Bad state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mic_test_clear(state);
    record(std::vector<float>(4800, 0.2F));
    // A first playback that worked: its output name and playId, then the failing one.
    ASSERT_TRUE(mic_test_play(state, 0));
    const std::uint64_t checked_at = state.view.checkedAt;
    // The speaker and the default output are restored right after the failing play, so the next
    // good play and the next case find a working speaker.
    auto saved = *host->find("spk");
    const auto saved_default = host->default_output();
    c.setup(*host);
    const auto result = mic_test_play(state, 0);
    *host->find("spk") = saved;
    host->set_default_output("spk");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    EXPECT_EQ(state.view.phase, "ready");
    EXPECT_EQ(state.view.error, c.message);
    // A failed play clears output but keeps playId and checkedAt from the first playback, so only
    // playbacks that started are counted.
    EXPECT_EQ(state.view.output, "");
    EXPECT_EQ(state.view.playId, 1U);
    EXPECT_EQ(state.view.checkedAt, checked_at);
    EXPECT_FALSE(state.playback);
    // The next good playback empties the error again.
    ASSERT_TRUE(mic_test_play(state, 0));
    EXPECT_EQ(state.view.error, "");
    EXPECT_EQ(state.view.playId, 2U);
  }
}

TEST_F(MicTestFixture, AnUnnamedOutputIsShownAsTheSystemDefault) {
  // With no endpoint name, the view shows a fixed label for the system default output.
  host->find("spk")->endpoint.name = std::nullopt;
  record(std::vector<float>(4800, 0.2F));
  ASSERT_TRUE(mic_test_play(state, 0));
  EXPECT_EQ(state.view.output, "Windows 기본 출력");
}

TEST_F(MicTestFixture, PlaybackEndsWhenItsLastSampleIsHeard) {
  record(std::vector<float>(4800, 0.2F));  // 1,600 samples at 16 kHz: 4,800 output frames
  ASSERT_TRUE(mic_test_play(state, 0));
  // These buffers are heard 20 ms after now. The end time is the playback point of the buffer
  // holding the first silent frame, plus that frame's offset.
  const platform::OutputTiming timing{now, now + 20ms};
  ASSERT_EQ(state.sample->size(), 1600U);
  // 4,700 of the 4,800 frames leave 100 to play. The mono sample goes to both channels, so left
  // equals right.
  std::vector<float> first = pull_f32(4700, timing);
  EXPECT_FLOAT_EQ(first[2 * 4699], first[2 * 4699 + 1]);
  // Pulling the audio does not end playback; the tick waits until the last frame would be heard.
  EXPECT_TRUE(std::holds_alternative<MicTestIdle>(mic_test_tick(state)));
  // Frame 100 of the next buffer is the first past the end: heard 20 ms + 100/48000 s later.
  const platform::OutputTiming second_timing{now + 100ms, now + 120ms};
  std::vector<float> tail = pull_f32(200, second_timing);
  EXPECT_FLOAT_EQ(tail[2 * 99], (*state.sample)[1599]);
  EXPECT_EQ(tail[2 * 100], 0.0F);
  EXPECT_EQ(tail.back(), 0.0F);
  (void)pull_f32(200, second_timing);  // no second end event
  // 100 frames at 48 kHz is 100 × 1e9 / 48000 = 2,083,333 ns after the playback point, with
  // integer division dropping the fraction.
  const auto end = second_timing.playback + std::chrono::nanoseconds(100 * 1'000'000'000LL / 48000);
  // One nanosecond before the end the playback still runs. At the end itself, the tick returns the
  // view to ready.
  now = end - 1ns;
  EXPECT_TRUE(std::holds_alternative<MicTestIdle>(mic_test_tick(state)));
  EXPECT_EQ(state.view.phase, "playing");
  now = end;
  EXPECT_TRUE(std::holds_alternative<MicTestChangedView>(mic_test_tick(state)));
  EXPECT_EQ(state.view.phase, "ready");
  EXPECT_EQ(state.view.error, "");
  EXPECT_EQ(state.view.output, "Speaker");
  EXPECT_EQ(state.view.playId, 1U);
  EXPECT_FALSE(state.playback);
}

TEST_F(MicTestFixture, AnOutputErrorEndsThePlaybackAtTheNextTick) {
  record(std::vector<float>(4800, 0.2F));
  ASSERT_TRUE(mic_test_play(state, 0));
  // A failed output stream is noticed only at the next tick. That tick appends the stream's
  // message to the view's error.
  output().fail("Entity killed");
  EXPECT_TRUE(std::holds_alternative<MicTestChangedView>(mic_test_tick(state)));
  EXPECT_EQ(state.view.phase, "ready");
  EXPECT_EQ(state.view.error, "출력이 중단되었습니다. 장치 연결 후 다시 들으세요. Entity killed");
  EXPECT_EQ(state.view.output, "Speaker");
}

TEST_F(MicTestFixture, APlaybackThatNeverEndsIsStoppedAfterTenSeconds) {
  record(std::vector<float>(4800, 0.2F));
  ASSERT_TRUE(mic_test_play(state, 0));
  // The output is never pulled, so only the ten-second limit ends playback. At 9,999 ms it still
  // plays, and at 10,000 ms it returns to ready with an error.
  advance(9999ms);
  EXPECT_TRUE(std::holds_alternative<MicTestIdle>(mic_test_tick(state)));
  advance(1ms);
  EXPECT_TRUE(std::holds_alternative<MicTestChangedView>(mic_test_tick(state)));
  EXPECT_EQ(state.view.phase, "ready");
  EXPECT_EQ(state.view.error, "출력 장치를 확인한 뒤 다시 들으세요.");
}

TEST_F(MicTestFixture, StopKeepsTheOutputErrorAndPlayId) {
  record(std::vector<float>(4800, 0.2F));
  ASSERT_TRUE(mic_test_play(state, 0));
  // Stopping by hand returns to ready because a sample exists, and it keeps output and playId.
  mic_test_stop_playback(state);
  EXPECT_FALSE(state.playback);
  EXPECT_EQ(state.view.phase, "ready");
  EXPECT_EQ(state.view.output, "Speaker");
  EXPECT_EQ(state.view.playId, 1U);
  // Without a sample (a failed test) stopping leaves the phase alone.
  (void)mic_test_fail(state, "x");
  // An empty sample in place of the recording makes stop see a test that has nothing to play.
  state.sample = std::make_shared<const std::vector<float>>();
  mic_test_stop_playback(state);
  EXPECT_EQ(state.view.phase, "failed");
}

TEST_F(MicTestFixture, PlayingAgainRestartsFromTheBeginningAtTheNewGain) {
  std::vector<float> samples(4800, 0.0F);
  // The first half is positive and the second half negative, so an output frame shows which part
  // of the sample is playing.
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = i < 2400 ? 0.3F : -0.3F;
  }
  record(samples);
  ASSERT_TRUE(mic_test_play(state, 0));
  (void)pull_f32(1000, timing_now());
  // The second play replaces the first from the start of the sample, and playId counts both plays.
  ASSERT_TRUE(mic_test_play(state, 12));
  EXPECT_EQ(state.view.playId, 2U);
  std::vector<float> values = pull_f32(4800, timing_now());
  // +12 dB takes 0.3 past full scale: clamped to 1.0, and -0.3 to -1.0.
  EXPECT_EQ(values[2 * 1000], 1.0F);
  EXPECT_EQ(values[2 * 1000 + 1], 1.0F);
  // Output frame 4000 maps to stored value 1333 and so to raw sample about 4000, which is in the
  // negative half. Frame 1000 maps to raw sample about 1000, which is in the positive half.
  EXPECT_EQ(values[2 * 4000], -1.0F);
}

}  // namespace
}  // namespace sayloom::mic_test
