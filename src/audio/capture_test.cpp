/*
 * Exercises the microphone capture against a fake audio host: choosing and opening a device from
 * the settings, the format checks, mixing and scaling each sample type to mono, the levels a drain
 * reports with gain, the sample cap, queue overflow and stream errors ending a capture, and
 * finishing with resampling to 16 kHz. Each test builds a TestHost, opens a capture, pushes
 * buffers into the fake input stream, then calls drain_capture or finish_capture_resample and
 * checks samples, levels and messages. Finishing takes the capture by move, so every drain comes
 * before it.
 */
#include "audio/capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/resample.h"
#include "platform/testing/fake_audio_host.h"

namespace sayloom::audio {
namespace {

using platform::AudioDirection;
using platform::AudioFormat;
using platform::FakeAudioHost;
using platform::SampleType;

// Every out-of-range setting must produce exactly this text, whatever the devices would have said.
constexpr const char* kRangeMessage = "마이크 설정 범위를 확인하세요.";

// The default name is the one the successful-open cases expect back from deviceName().
FakeAudioHost::Endpoint mic(std::string id, AudioFormat format,
                            std::optional<std::string> name = "테스트 마이크") {
  FakeAudioHost::Endpoint e;
  e.endpoint = {std::move(id), AudioDirection::kCapture, std::move(name)};
  e.format = format;
  return e;
}

// A host with one microphone "mic" (the default) and one loudspeaker.
struct TestHost {
  // The default is 48 kHz mono float, so the 480-sample buffers used below are 10 ms each (480 /
  // 48000).
  explicit TestHost(AudioFormat format = {48000, 1, SampleType::kF32}) {
    host.add(mic("mic", format));
    FakeAudioHost::Endpoint speaker;
    speaker.endpoint = {"speaker", AudioDirection::kPlayback, "스피커"};
    host.add(speaker);
    // settings() with no id opens the default input, so this makes "mic" the device most tests
    // get.
    host.set_default_input("mic");
    host.set_default_output("speaker");
  }
  FakeAudioHost host;
};

// Defaults are no device id (the system's default input), an empty name and 0 dB gain.
corvane::MicrophoneSettings settings(std::optional<std::string> id = std::nullopt,
                                     std::string name = "", std::int8_t gain = 0) {
  corvane::MicrophoneSettings s;
  s.deviceId = std::move(id);
  s.deviceName = std::move(name);
  s.gainDb = gain;
  return s;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void; the 180-second default matches the cap the format test checks.
AudioCapture open_default(FakeAudioHost& host, std::uint64_t seconds = 180, std::int8_t gain = 0) {
  auto capture = open_microphone(host, settings(), seconds, gain);
  EXPECT_TRUE(capture) << capture.error();
  return std::move(*capture);
}

// The query error would change the message if any device lookup ran, so getting the range message
// and zero built streams shows the settings are checked first. Cases: gain just past ±12 dB, a
// 2049-character name, an empty id and a 4,097-character id.
TEST(CaptureTest, RefusesSettingsOutOfRangeBeforeLookingAtDevices) {
  TestHost t;
  t.host.set_query_error("must not be asked");
  const corvane::MicrophoneSettings cases[] = {
      settings(std::nullopt, "", 13),
      settings(std::nullopt, "", -13),
      settings(std::nullopt, std::string(2049, 'a')),
      settings(""),
      settings("wasapi:" + std::string(4090, 'x')),
  };
  for (const auto& s : cases) {
    auto capture = open_microphone(t.host, s, 180, 0);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error(), kRangeMessage);
  }
  EXPECT_EQ(t.host.streams_built(), 0);
}

// The prefix before the colon matches case-insensitively ("WASAPI:mic" opens) while the part after
// it does not ("wasapi:MIC" fails). An id without a colon or with another prefix is unreadable.
// The missing-device message starts with the saved name, so an empty name leaves it starting with
// a space, and a playback endpoint is refused.
TEST(CaptureTest, ChoosesTheDeviceOrSaysWhyNot) {
  struct Case {
    std::optional<std::string> id;
    std::string name;
    std::optional<std::string> message;  // nullopt: opens
  };
  const Case cases[] = {
      {std::nullopt, "", std::nullopt},
      {"wasapi:mic", "", std::nullopt},
      {"WASAPI:mic", "", std::nullopt},
      {"wasapi", "USB 마이크", "저장한 마이크 ID를 읽지 못했습니다."},
      {"alsa:mic", "USB 마이크", "저장한 마이크 ID를 읽지 못했습니다."},
      {"wasapi:", "USB 마이크", "USB 마이크 연결을 확인하거나 다른 마이크를 선택하세요."},
      {"wasapi:unplugged", "USB 마이크", "USB 마이크 연결을 확인하거나 다른 마이크를 선택하세요."},
      {"wasapi:unplugged", "", " 연결을 확인하거나 다른 마이크를 선택하세요."},
      {"wasapi:MIC", "", " 연결을 확인하거나 다른 마이크를 선택하세요."},
      {"wasapi:speaker", "스피커", "사용 가능한 마이크를 선택하세요."},
  };
  for (const Case& c : cases) {
    TestHost t;
    auto capture = open_microphone(t.host, settings(c.id, c.name), 180, 0);
    // Every opening case resolves to the same fake mic, so name, rate and a started stream are the
    // same for each.
    if (!c.message) {
      ASSERT_TRUE(capture) << capture.error();
      EXPECT_EQ(capture->deviceName(), "테스트 마이크");
      EXPECT_EQ(capture->sampleRate(), 48000u);
      EXPECT_TRUE(t.host.last_input_stream()->started());
    } else {
      ASSERT_FALSE(capture) << c.id.value_or("(default)");
      EXPECT_EQ(capture.error(), *c.message);
    }
  }
}

// A stored id whose lookup fails is reported as missing instead of opening the default; opening
// the default fails with its own message both when the query fails and when the host has no
// devices at all.
TEST(CaptureTest, NeverFallsBackToTheDefaultDevice) {
  TestHost t;
  t.host.set_query_error("Connection refused");
  auto stored = open_microphone(t.host, settings("wasapi:mic", "마이크"), 180, 0);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "마이크 연결을 확인하거나 다른 마이크를 선택하세요.");
  auto by_default = open_microphone(t.host, settings(), 180, 0);
  ASSERT_FALSE(by_default);
  EXPECT_EQ(by_default.error(), "Windows 기본 입력 장치를 확인하세요.");

  FakeAudioHost empty;
  auto none = open_microphone(empty, settings(), 180, 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Windows 기본 입력 장치를 확인하세요.");
}

// Rates from 8000 to 192000 inclusive pass and 7999 and 192001 fail; zero channels fail; kOther
// gets its own message. maxSamples is rate times seconds, e.g. 8000 × 180 = 1,440,000.
TEST(CaptureTest, AcceptsOnlyTheSupportedFormats) {
  struct Case {
    AudioFormat format;
    std::optional<std::string> message;
  };
  const std::string format_range = "지원하지 않는 마이크 형식입니다.";
  const std::string sample_type =
      "이 마이크 형식은 지원하지 않습니다. Windows에서 16비트 또는 32비트 입력을 선택하세요.";
  const Case cases[] = {
      {{8000, 1, SampleType::kS16}, std::nullopt},  {{192000, 2, SampleType::kF32}, std::nullopt},
      {{44100, 2, SampleType::kS32}, std::nullopt}, {{48000, 1, SampleType::kU16}, std::nullopt},
      {{7999, 1, SampleType::kS16}, format_range},  {{192001, 1, SampleType::kS16}, format_range},
      {{48000, 0, SampleType::kS16}, format_range}, {{48000, 2, SampleType::kOther}, sample_type},
  };
  for (const Case& c : cases) {
    TestHost t(c.format);
    auto capture = open_microphone(t.host, settings(), 180, 0);
    if (!c.message) {
      ASSERT_TRUE(capture) << c.format.rate << ": " << capture.error();
      EXPECT_EQ(capture->sampleRate(), c.format.rate);
      EXPECT_EQ(capture->maxSamples(), std::uint64_t{c.format.rate} * 180);
    } else {
      ASSERT_FALSE(capture) << c.format.rate;
      EXPECT_EQ(capture.error(), *c.message);
    }
  }
}

// Each layer failure (reading the format, building the stream, starting it) maps to a fixed
// message, and the layer's text such as "Access denied" must not leak into it.
TEST(CaptureTest, HidesTheLayersOwnErrors) {
  {
    TestHost t;
    t.host.find("mic")->format = std::unexpected(std::string("Access denied"));
    auto capture = open_microphone(t.host, settings(), 180, 0);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error(), "마이크 기본 형식을 읽지 못했습니다.");
  }
  {
    TestHost t;
    t.host.find("mic")->build_error = "Device or resource busy";
    auto capture = open_microphone(t.host, settings(), 180, 0);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error(),
              "마이크를 열지 못했습니다. 앱의 마이크 접근 권한과 다른 프로그램을 확인하세요.");
  }
  {
    TestHost t;
    t.host.find("mic")->input.start_error = "Bad state";
    auto capture = open_microphone(t.host, settings(), 180, 0);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error(), "마이크 녹음을 시작하지 못했습니다.");
  }
}

// Frames (0.5, 0.25) and (-1.0, 0.0) average to 0.375 and -0.5; the trailing 2.0 is dropped.
// sourcePeak is 1.0 from the raw channel sample -1.0, while the drained peak, 0.5, comes from the
// mono values.
TEST(CaptureTest, MixesOnlyCompleteFramesToMono) {
  TestHost t({48000, 2, SampleType::kF32});
  AudioCapture capture = open_default(t.host);
  // The fifth sample is half a frame: neither mixed nor looked at for the peak.
  const float buffer[] = {0.5f, 0.25f, -1.0f, 0.0f, 2.0f};
  t.host.last_input_stream()->push(std::span<const float>(buffer));
  auto levels = drain_capture(capture);
  ASSERT_TRUE(levels);
  EXPECT_EQ(capture.samples(), (std::vector<float>{0.375f, -0.5f}));
  EXPECT_EQ(capture.sourcePeak(), 1.0f);
  EXPECT_EQ(levels->peak, 0.5f);
}

// Each integer type is scaled so its full range maps onto -1..1: s16 -32768 → -1 and 16384 → 0.5;
// u16 is offset by 32768 first, so 0 → -1 and 49152 → 0.5; s32 1<<30 → 0.5. Each case holds a -1,
// so sourcePeak is 1.0.
TEST(CaptureTest, ScalesEachSampleType) {
  struct Case {
    SampleType type;
    std::vector<std::byte> buffer;
    std::vector<float> mono;
  };
  const std::int16_t s16[] = {-32768, 16384, 0};
  const std::uint16_t u16[] = {0, 32768, 49152};
  const std::int32_t s32[] = {std::numeric_limits<std::int32_t>::min(), 1 << 30, 0};
  const float f32[] = {-1.0f, 0.5f, 0.0f};
  const Case cases[] = {
      {SampleType::kS16,
       platform::sample_bytes(std::span<const std::int16_t>(s16)),
       {-1.0f, 0.5f, 0.0f}},
      {SampleType::kU16,
       platform::sample_bytes(std::span<const std::uint16_t>(u16)),
       {-1.0f, 0.0f, 0.5f}},
      {SampleType::kS32,
       platform::sample_bytes(std::span<const std::int32_t>(s32)),
       {-1.0f, 0.5f, 0.0f}},
      {SampleType::kF32, platform::sample_bytes(std::span<const float>(f32)), {-1.0f, 0.5f, 0.0f}},
  };
  for (const Case& c : cases) {
    TestHost t({48000, 1, c.type});
    AudioCapture capture = open_default(t.host);
    // The count is in samples, not bytes: three samples of the case's type.
    t.host.last_input_stream()->push(c.buffer.data(), 3);
    ASSERT_TRUE(drain_capture(capture));
    EXPECT_EQ(capture.samples(), c.mono);
    EXPECT_EQ(capture.sourcePeak(), 1.0f);
  }
}

// One sample in a stereo stream makes no complete frame, yet the empty chunk is still queued and
// drained; levels and sourcePeak stay at zero.
TEST(CaptureTest, QueuesAnEmptyChunkForABufferShorterThanAFrame) {
  TestHost t({48000, 2, SampleType::kF32});
  AudioCapture capture = open_default(t.host);
  const float half_frame[] = {0.9f};
  t.host.last_input_stream()->push(std::span<const float>(half_frame));
  auto levels = drain_capture(capture);
  ASSERT_TRUE(levels);
  EXPECT_TRUE(capture.samples().empty());
  EXPECT_EQ(levels->rms, 0.0f);
  EXPECT_EQ(levels->peak, 0.0f);
  EXPECT_EQ(capture.sourcePeak(), 0.0f);

  // A drain with nothing queued succeeds and also reports zero levels.
  auto nothing = drain_capture(capture);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->rms, 0.0f);
  EXPECT_EQ(nothing->peak, 0.0f);
}

// 12 dB gives 10^(12/20) ≈ 3.981072; 0.5 × 3.98 ≈ 1.99 is clamped to 1.0 for both peak and rms,
// while stored samples and sourcePeak keep the raw 0.5.
TEST(CaptureTest, AppliesTheLevelGainToLevelsOnly) {
  TestHost t;
  AudioCapture capture = open_default(t.host, 180, 12);
  EXPECT_NEAR(capture.levelGain(), 3.981072f, 1e-6f);
  const std::vector<float> buffer(480, 0.5f);
  t.host.last_input_stream()->push(std::span<const float>(buffer));
  auto levels = drain_capture(capture);
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->peak, 1.0f);
  EXPECT_EQ(levels->rms, 1.0f);
  EXPECT_EQ(capture.samples(), buffer);
  EXPECT_EQ(capture.sourcePeak(), 0.5f);
}

// Frame (NaN, 0.25) mixes to NaN and (0.5, 0.5) to 0.5. Both peaks skip the NaN and report 0.5,
// but the rms carries it through.
TEST(CaptureTest, KeepsANotANumberOutOfEveryPeak) {
  TestHost t({48000, 2, SampleType::kF32});
  AudioCapture capture = open_default(t.host);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float buffer[] = {nan, 0.25f, 0.5f, 0.5f};
  t.host.last_input_stream()->push(std::span<const float>(buffer));
  auto levels = drain_capture(capture);
  ASSERT_TRUE(levels);
  ASSERT_EQ(capture.samples().size(), 2u);
  EXPECT_TRUE(std::isnan(capture.samples()[0]));
  EXPECT_EQ(capture.samples()[1], 0.5f);
  EXPECT_EQ(capture.sourcePeak(), 0.5f);
  EXPECT_EQ(levels->peak, 0.5f);
  EXPECT_TRUE(std::isnan(levels->rms));
}

// A 5 s cap at 48 kHz is 240,000 samples; 510 buffers of 480 make 244,800, so the last 4,800 are
// dropped. Draining every 100 buffers keeps the queue under 128.
TEST(CaptureTest, StopsGrowingAtTheCapButStillRaisesTheSourcePeak) {
  TestHost t;
  AudioCapture capture = open_default(t.host, 5);
  const std::vector<float> quiet(480, 0.1f);
  for (int i = 0; i < 510; ++i) {  // 5.1 s
    t.host.last_input_stream()->push(std::span<const float>(quiet));
    if (i % 100 == 99) {
      ASSERT_TRUE(drain_capture(capture));
    }
  }
  ASSERT_TRUE(drain_capture(capture));
  EXPECT_EQ(capture.samples().size(), 240000u);

  // At the cap a drain adds no samples, so its levels are zero, but the chunk's peak still raises
  // sourcePeak to 0.8.
  const std::vector<float> loud(480, 0.8f);
  t.host.last_input_stream()->push(std::span<const float>(loud));
  auto levels = drain_capture(capture);
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->rms, 0.0f);
  EXPECT_EQ(levels->peak, 0.0f);
  EXPECT_EQ(capture.samples().size(), 240000u);
  EXPECT_EQ(capture.sourcePeak(), 0.8f);
}

// The 129th buffer cannot be published and marks the capture ended; the drain still moves the 128
// queued buffers (61,440 samples) before returning the message, and later drains return it again
// because ended is never cleared.
TEST(CaptureTest, EndsWhenMoreThan128BuffersWaitAndKeepsWhatWasQueued) {
  TestHost t;
  AudioCapture capture = open_default(t.host);
  const std::vector<float> buffer(480, 0.1f);
  for (int i = 0; i < 129; ++i) {
    t.host.last_input_stream()->push(std::span<const float>(buffer));
  }
  auto first = drain_capture(capture);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), kCaptureEndedMessage);
  EXPECT_EQ(capture.samples().size(), 128u * 480u);
  auto later = drain_capture(capture);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), kCaptureEndedMessage);
}

// Draining every 100 buffers keeps at most 100 waiting, so all 1000 × 480 = 480,000 samples
// arrive, well below the 180 s cap of 8,640,000.
TEST(CaptureTest, KeepsWorkingAfter128BuffersWhenDrainedInBetween) {
  TestHost t;
  AudioCapture capture = open_default(t.host);
  const std::vector<float> buffer(480, 0.1f);
  for (int i = 0; i < 1000; ++i) {
    t.host.last_input_stream()->push(std::span<const float>(buffer));
    if (i % 100 == 99) {
      ASSERT_TRUE(drain_capture(capture)) << i;
    }
  }
  ASSERT_TRUE(drain_capture(capture));
  EXPECT_EQ(capture.samples().size(), 1000u * 480u);
}

// One 48,000-sample buffer fills several chunks, and they must come back in order with no gap or
// repeat at the chunk borders.
TEST(CaptureTest, SplitsABufferLongerThanAChunk) {
  TestHost t;
  AudioCapture capture = open_default(t.host);
  std::vector<float> buffer(48000);
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    buffer[i] = static_cast<float>(i) / 48000.0f;
  }
  t.host.last_input_stream()->push(std::span<const float>(buffer));
  ASSERT_TRUE(drain_capture(capture));
  EXPECT_EQ(capture.samples(), buffer);
}

// The buffer pushed before the failure is still moved into the samples (480) even though the drain
// reports the end.
TEST(CaptureTest, EndsOnAStreamError) {
  TestHost t;
  AudioCapture capture = open_default(t.host);
  const std::vector<float> buffer(480, 0.1f);
  t.host.last_input_stream()->push(std::span<const float>(buffer));
  t.host.last_input_stream()->fail("Entity killed");
  auto drained = drain_capture(capture);
  ASSERT_FALSE(drained);
  EXPECT_EQ(drained.error(), kCaptureEndedMessage);
  EXPECT_EQ(capture.samples().size(), 480u);
}

// 100 buffers of 480 make one second; finishing must equal resample_to_16k of the raw samples
// exactly, 48,000 / 3 = 16,000. The sine reaches close to 0.5 over 480 radians, hence the
// tolerance.
TEST(CaptureTest, FinishesWithTheResampledSamples) {
  TestHost t;
  AudioCapture capture = open_default(t.host);
  std::vector<float> raw(48000);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    raw[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f);
  }
  for (std::size_t i = 0; i < raw.size(); i += 480) {
    t.host.last_input_stream()->push(std::span<const float>(raw).subspan(i, 480));
  }
  CapturedAudio audio = finish_capture_resample(std::move(capture));
  EXPECT_FALSE(audio.error);
  EXPECT_EQ(audio.samples, resample_to_16k(raw, 48000));
  EXPECT_EQ(audio.samples.size(), 16000u);
  EXPECT_NEAR(audio.sourcePeak, 0.5f, 1e-6f);
}

// A pause failure is reported ahead of the ended message. In every case 4800 + 480 = 5280 samples
// resample to 1760, and a sourcePeak of 0.9 shows the final drain inside finishing took the loud
// chunk.
TEST(CaptureTest, ReportsAPauseFailureBeforeAnEndedCapture) {
  struct Case {
    bool pause_fails;
    bool ended;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {false, false, std::nullopt},
      {false, true, std::string(kCaptureEndedMessage)},
      {true, false, "마이크 중지 실패"},
      {true, true, "마이크 중지 실패"},
  };
  for (const Case& c : cases) {
    TestHost t;
    if (c.pause_fails) {
      t.host.find("mic")->input.pause_error = "Bad state";
    }
    AudioCapture capture = open_default(t.host);
    const std::vector<float> buffer(4800, 0.2f);
    t.host.last_input_stream()->push(std::span<const float>(buffer));
    // A louder chunk that only the last drain, inside finishing, takes.
    const std::vector<float> loud(480, 0.9f);
    t.host.last_input_stream()->push(std::span<const float>(loud));
    if (c.ended) {
      t.host.last_input_stream()->fail("Entity killed");
    }
    CapturedAudio audio = finish_capture_resample(std::move(capture));
    EXPECT_EQ(audio.error, c.error);
    EXPECT_EQ(audio.samples.size(), (4800u + 480u) / 3u);
    EXPECT_EQ(audio.sourcePeak, 0.9f);
  }
}

// With nothing pushed, finishing gives no samples, no error and a zero peak.
TEST(CaptureTest, FinishesAnEmptyCaptureWithNoSamples) {
  TestHost t({44100, 1, SampleType::kS16});
  AudioCapture capture = open_default(t.host);
  CapturedAudio audio = finish_capture_resample(std::move(capture));
  EXPECT_TRUE(audio.samples.empty());
  EXPECT_FALSE(audio.error);
  EXPECT_EQ(audio.sourcePeak, 0.0f);
}

TEST(CaptureTest, CollectsASoundPlayedOnTheAudioThread) {
  // The fake plays on a thread of its own at the device's pace while this thread drains, as
  // the runtime's tick does.
  std::vector<std::int16_t> sound(48000 * 2 / 2);  // 0.5 s of stereo
  // 48,000 int16 values are 24,000 stereo frames, 0.5 s at 48 kHz; the formula keeps them within
  // int16 range.
  for (std::size_t i = 0; i < sound.size(); ++i) {
    sound[i] = static_cast<std::int16_t>((i * 37) % 20000 - 10000);
  }
  TestHost t({48000, 2, SampleType::kS16});
  t.host.find("mic")->input.sound = platform::sample_bytes(std::span<const std::int16_t>(sound));
  t.host.find("mic")->input.buffer_frames = 480;
  t.host.find("mic")->input.real_time = true;
  AudioCapture capture = open_default(t.host);
  // Drains every 10 ms while the fake plays in real time; any drain failing, for instance after an
  // overflow, fails the test.
  while (capture.samples().size() < sound.size() / 2) {
    ASSERT_TRUE(drain_capture(capture));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Waits for playback to end so that finishing sees the whole sound.
  t.host.last_input_stream()->wait_until_played();
  CapturedAudio audio = finish_capture_resample(std::move(capture));
  EXPECT_FALSE(audio.error);
  // Builds the expected mono by scaling each channel by 2^-15 and averaging; the float comparison
  // is exact, so it must match the capture's arithmetic.
  std::vector<float> mono(sound.size() / 2);
  for (std::size_t f = 0; f < mono.size(); ++f) {
    mono[f] = (static_cast<float>(sound[2 * f]) * 0x1p-15f +
               static_cast<float>(sound[2 * f + 1]) * 0x1p-15f) /
              2.0f;
  }
  EXPECT_EQ(audio.samples, resample_to_16k(mono, 48000));
}

}  // namespace
}  // namespace sayloom::audio
