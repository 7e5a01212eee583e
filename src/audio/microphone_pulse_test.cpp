// Capture on the PulseAudio test server of scripts/with-desktop: a Korean phrase spoken into the
// test microphone, an unplugged microphone, and exact content through the pipe sources.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/capture.h"
#include "audio/resample.h"
#include "platform/linux/audio_host_pulse.h"
#include "platform/testing/pulse_test_support.h"

namespace sayloom::audio {
namespace {

using platform::testing::env;
using Module = platform::testing::PulseModule;
using platform::testing::best_correlation;
using platform::testing::first_loud;
using platform::testing::read_wav;
using platform::testing::Wav;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

corvane::MicrophoneSettings microphone(std::optional<std::string> id, std::string name = "") {
  corvane::MicrophoneSettings settings;
  settings.deviceId = std::move(id);
  settings.deviceName = std::move(name);
  return settings;
}

TEST(MicrophonePulseTest, RecordsAKoreanPhraseSpokenIntoTheMicrophone) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SINK");
  const std::filesystem::path folder = testing::TempDir();
  const std::filesystem::path wav_path = folder / "sayloom_phrase.wav";
  ASSERT_EQ(std::system(("espeak-ng -v ko -w '" + wav_path.string() +
                         "' '안녕하세요. 오늘 회의 내용을 받아쓰기로 정리합니다.'")
                            .c_str()),
            0);
  std::optional<Wav> phrase = read_wav(wav_path);
  ASSERT_TRUE(phrase);

  platform::AudioHostPulse host;
  // The capture starts somewhere inside opening, and the resampling at the end takes long under
  // sanitizers: the recorded length is bounded by the times around both.
  const auto opening = Clock::now();
  auto capture = open_microphone(host, microphone(std::nullopt), 180, 0);
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ(capture->sampleRate(), 48000u);
  const auto opened = Clock::now();

  std::thread player([&] {
    std::system(
        ("paplay --device='" + env("SAYLOOM_TEST_MIC_SINK") + "' '" + wav_path.string() + "'")
            .c_str());
  });
  // Drain as the runtime's tick does while the phrase plays, and watch the levels.
  float loudest = 0.0f;
  float quietest_rms = 1.0f;
  const auto phrase_duration =
      std::chrono::duration<double>(static_cast<double>(phrase->mono.size()) / phrase->rate);
  while (Clock::now() - opened < phrase_duration + 1500ms) {
    auto levels = drain_capture(*capture);
    ASSERT_TRUE(levels) << levels.error();
    loudest = std::max(loudest, levels->peak);
    quietest_rms = std::min(quietest_rms, levels->rms);
    std::this_thread::sleep_for(40ms);
  }
  player.join();
  const auto finishing = Clock::now();
  CapturedAudio audio = finish_capture_resample(std::move(*capture));
  const auto since = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  const double seconds = since(opening, Clock::now());
  ASSERT_FALSE(audio.error) << *audio.error;

  EXPECT_GT(loudest, 0.05f);
  EXPECT_LE(loudest, 1.0f);
  EXPECT_LT(quietest_rms, 0.01f);  // the silence around the phrase
  EXPECT_GT(audio.sourcePeak, 0.05f);
  // A clocked device: as many samples as the recording lasted, give or take the start-up.
  const double recorded = static_cast<double>(audio.samples.size()) / 16000.0;
  EXPECT_GE(recorded, since(opened, finishing) - 0.3);
  EXPECT_LE(recorded, seconds + 0.3);

  const std::vector<float> reference = resample_to_16k(phrase->mono, phrase->rate);
  const std::int64_t guess = first_loud(audio.samples, 0.02f) - first_loud(reference, 0.02f);
  ASSERT_GE(first_loud(audio.samples, 0.02f), 0);
  EXPECT_GT(best_correlation(audio.samples, reference, guess, 800), 0.99);
}

TEST(MicrophonePulseTest, EndsTheCaptureWhenTheMicrophoneIsUnplugged) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SINK");
  Module sink("module-null-sink sink_name=sayloom_unplug_sink norewinds=1");
  Module source(
      "module-remap-source master=sayloom_unplug_sink.monitor source_name=sayloom_unplug_mic "
      "source_properties=device.description=Unplugged");
  ASSERT_TRUE(sink.loaded() && source.loaded());

  platform::AudioHostPulse host;
  auto capture =
      open_microphone(host, microphone("wasapi:sayloom_unplug_mic", "Unplugged"), 180, 0);
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ(capture->deviceName(), "Unplugged");
  const auto deadline = Clock::now() + 3s;
  while (capture->samples().empty() && Clock::now() < deadline) {
    ASSERT_TRUE(drain_capture(*capture));
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(capture->samples().empty());

  source.unload();
  std::optional<std::string> message;
  const auto unplug_deadline = Clock::now() + 2s;
  while (!message && Clock::now() < unplug_deadline) {
    auto levels = drain_capture(*capture);
    if (!levels) {
      message = levels.error();
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, kCaptureEndedMessage);

  CapturedAudio audio = finish_capture_resample(std::move(*capture));
  ASSERT_TRUE(audio.error);
  EXPECT_FALSE(audio.samples.empty());

  // Once gone, the stored id no longer opens anything, and nothing else takes its place.
  auto again = open_microphone(host, microphone("wasapi:sayloom_unplug_mic", "Unplugged"), 180, 0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Unplugged 연결을 확인하거나 다른 마이크를 선택하세요.");
}

TEST(MicrophonePulseTest, TakesThirtyTwoBitAndFloatSourcesExactly) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SINK");
  struct Case {
    std::string id;
    std::string fifo;
    std::uint32_t rate;
    std::size_t channels;
    bool is_float;
  };
  const Case cases[] = {
      {"sayloom_pipe_s32", env("SAYLOOM_TEST_PIPE_S32"), 48000, 1, false},
      {"sayloom_pipe_f32", env("SAYLOOM_TEST_PIPE_F32"), 44100, 2, true},
  };
  platform::AudioHostPulse host;
  for (const Case& c : cases) {
    auto capture = open_microphone(host, microphone("wasapi:" + c.id), 180, 0);
    ASSERT_TRUE(capture) << c.id << ": " << capture.error();
    ASSERT_EQ(capture->sampleRate(), c.rate);

    const std::size_t frames = c.rate / 2;
    std::vector<std::byte> bytes(frames * c.channels * 4);
    std::vector<float> expected(frames);
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0.0f;
      for (std::size_t ch = 0; ch < c.channels; ++ch) {
        const double phase = static_cast<double>(f) * (0.013 + 0.007 * static_cast<double>(ch));
        float value = 0.0f;
        if (c.is_float) {
          value = static_cast<float>(0.7 * std::sin(phase));
          std::memcpy(bytes.data() + (f * c.channels + ch) * 4, &value, 4);
        } else {
          const auto raw = static_cast<std::int32_t>(std::sin(phase) * 1.5e9);
          std::memcpy(bytes.data() + (f * c.channels + ch) * 4, &raw, 4);
          value = static_cast<float>(raw) * 0x1p-31f;
        }
        sum = ch == 0 ? value : sum + value;
      }
      expected[f] = sum / static_cast<float>(c.channels);
    }
    const int fifo = ::open(c.fifo.c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0) << c.fifo;
    ASSERT_EQ(::write(fifo, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fifo);

    const auto deadline = Clock::now() + 5s;
    while (capture->samples().size() < frames && Clock::now() < deadline) {
      ASSERT_TRUE(drain_capture(*capture));
      std::this_thread::sleep_for(10ms);
    }
    CapturedAudio audio = finish_capture_resample(std::move(*capture));
    EXPECT_FALSE(audio.error);
    EXPECT_EQ(audio.samples, resample_to_16k(expected, c.rate)) << c.id;
  }
}

using platform::testing::PulseDeviceFormat;

std::string format_case_name(const ::testing::TestParamInfo<PulseDeviceFormat>& info) {
  return platform::testing::describe(info.param);
}

class MicrophonePulseFormatTest : public ::testing::TestWithParam<PulseDeviceFormat> {};

// Whatever format the microphone runs in, a recording holds what it delivered at the
// microphone's own rate: six seconds of a tone fed in come back as six seconds of that tone at
// 16 kHz.
TEST_P(MicrophonePulseFormatTest, RecordsSixSecondsOfAToneFedIntoTheMicrophone) {
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SINK");
  const PulseDeviceFormat& format = GetParam();
  const auto source = platform::testing::make_test_microphone(
      "sayloom_record_" + platform::testing::describe(format) + "_" + std::to_string(::getpid()),
      format);
  ASSERT_TRUE(source->loaded());

  platform::AudioHostPulse host;
  auto capture = open_microphone(host, microphone("wasapi:" + source->name()), 180, 0);
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ(capture->sampleRate(), format.rate);
  EXPECT_EQ(capture->deviceName(), source->name());

  constexpr float kAmplitude = 0.5F;
  const std::vector<float> tone =
      platform::testing::interleaved_tone(440.0, kAmplitude, 6.0, format.rate, format.channels);
  source->feed(tone);
  const std::size_t frames = tone.size() / format.channels;
  // Drained as the runtime's tick does, every 40 ms: until the whole tone arrived from a source
  // that delivers exactly what it was fed, or a little after the tone was played into a clocked
  // one.
  const auto deadline = Clock::now() + 30s;
  std::optional<Clock::time_point> fed_at;
  while (Clock::now() < deadline) {
    auto levels = drain_capture(*capture);
    ASSERT_TRUE(levels) << levels.error();
    if (!source->clocked() && capture->samples().size() >= frames) {
      break;
    }
    if (source->clocked() && !fed_at && source->wait_fed(0ms)) {
      fed_at = Clock::now();
    }
    if (fed_at && Clock::now() - *fed_at > 500ms) {
      break;
    }
    std::this_thread::sleep_for(40ms);
  }
  ASSERT_TRUE(source->wait_fed(10s));
  CapturedAudio audio = finish_capture_resample(std::move(*capture));
  ASSERT_FALSE(audio.error) << *audio.error;
  EXPECT_NEAR(audio.sourcePeak, kAmplitude, 0.001);

  // The mono tone as the device held it, resampled the same way.
  std::vector<float> expected(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    expected[f] = platform::testing::quantize_sample(format.format, tone[f * format.channels]);
  }
  expected = resample_to_16k(expected, format.rate);
  ASSERT_EQ(expected.size(), 96'000U);
  if (!source->clocked()) {
    // Exactly the six seconds fed, sample for sample.
    ASSERT_EQ(audio.samples.size(), expected.size());
    float largest_difference = 0.0F;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      largest_difference = std::max(largest_difference, std::fabs(audio.samples[i] - expected[i]));
    }
    EXPECT_LT(largest_difference, 1e-4F);
  } else {
    // Silence around the tone; the tone itself lasts its six seconds and keeps its shape.
    const std::int64_t start = first_loud(audio.samples, kAmplitude / 2);
    ASSERT_GE(start, 0);
    std::int64_t end = static_cast<std::int64_t>(audio.samples.size());
    while (end > start &&
           std::fabs(audio.samples[static_cast<std::size_t>(end - 1)]) < kAmplitude / 2) {
      --end;
    }
    EXPECT_NEAR(static_cast<double>(end - start) / 16000.0, 6.0, 0.01);
    EXPECT_GT(
        best_correlation(audio.samples, expected, start - first_loud(expected, kAmplitude / 2), 40),
        0.999);
  }
}

INSTANTIATE_TEST_SUITE_P(CommonDeviceFormats, MicrophonePulseFormatTest,
                         ::testing::ValuesIn(platform::testing::kCommonDeviceFormats),
                         format_case_name);

}  // namespace
}  // namespace sayloom::audio
