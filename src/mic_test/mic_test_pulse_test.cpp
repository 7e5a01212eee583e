// The microphone test on the PulseAudio test server of scripts/with-desktop: a tone played
// into the test microphone is recorded by the test and played back on the default speaker,
// whose monitor shows what was heard.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>
#include <vector>

#include "mic_test/mic_test.h"
#include "platform/linux/audio_host_pulse.h"

namespace sayloom::mic_test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void write_floats(const std::filesystem::path& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

std::vector<float> read_floats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// The RMS of the loud part: every 10 ms block whose RMS is above a tenth of `reference`.
double loud_rms(const std::vector<float>& samples, double reference, std::size_t* loud_blocks) {
  constexpr std::size_t kBlock = 160;
  double sum = 0.0;
  std::size_t count = 0;
  *loud_blocks = 0;
  for (std::size_t start = 0; start + kBlock <= samples.size(); start += kBlock) {
    double block = 0.0;
    for (std::size_t i = start; i < start + kBlock; ++i) {
      block += static_cast<double>(samples[i]) * samples[i];
    }
    if (std::sqrt(block / kBlock) > reference / 10.0) {
      sum += block;
      count += kBlock;
      ++*loud_blocks;
    }
  }
  return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

TEST(MicTestPulseTest, ATonePlayedIntoTheMicrophoneIsHeardBackAtTheChosenGain) {
  if (env("PULSE_SERVER").empty() || env("SAYLOOM_TEST_MIC_SINK").empty()) {
    GTEST_SKIP() << "needs the PulseAudio test server of scripts/with-desktop";
  }
  const std::filesystem::path folder = ::testing::TempDir();
  const std::filesystem::path tone_path = folder / "sayloom_mic_test_tone.f32";
  const std::filesystem::path heard_path = folder / "sayloom_mic_test_heard.f32";

  // 1.5 s of a 440 Hz tone at amplitude 0.4 (RMS 0.283), 48 kHz mono.
  constexpr float kAmplitude = 0.4F;
  std::vector<float> tone(72'000);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = kAmplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 *
                                                       static_cast<double>(i) / 48000.0));
  }
  write_floats(tone_path, tone);

  MicTestState state(MicTestEnvironment{
      .host = std::make_shared<platform::AudioHostPulse>(),
      .monotonic_now = [] { return SteadyClock::now(); },
      .now_unix_ms = [] { return std::uint64_t{1}; },
  });
  corvane::MicrophoneSettings microphone;
  microphone.deviceId = "wasapi:" + env("SAYLOOM_TEST_MIC_SOURCE");
  microphone.deviceName = "Test";
  ASSERT_TRUE(mic_test_start(state, "pulse", microphone));
  EXPECT_EQ(state.view.input, "Sayloom test microphone");

  std::thread feeder([&] {
    std::system(("pacat --playback --raw --format=float32le --rate=48000 --channels=1 "
                 "--device='" +
                 env("SAYLOOM_TEST_MIC_SINK") + "' < '" + tone_path.string() + "'")
                    .c_str());
  });
  // The runtime's tick, every 40 ms, until the test ends itself after five seconds.
  float loudest_meter = 0.0F;
  int meters = 0;
  const auto started = SteadyClock::now();
  while (true) {
    MicTestTick tick = mic_test_tick(state);
    if (auto* recording = std::get_if<MicTestRecording>(&tick)) {
      loudest_meter = std::max(loudest_meter, recording->peak);
      ++meters;
    } else {
      ASSERT_TRUE(std::holds_alternative<MicTestChangedView>(tick));
      break;
    }
    ASSERT_LT(SteadyClock::now() - started, 8s);
    std::this_thread::sleep_for(40ms);
  }
  feeder.join();
  ASSERT_EQ(state.view.phase, "ready") << state.view.error;
  EXPECT_DOUBLE_EQ(state.view.seconds, 5.0);
  EXPECT_GT(meters, 50);
  EXPECT_NEAR(loudest_meter, kAmplitude, 0.02);
  EXPECT_NEAR(state.view.peak, kAmplitude, 0.02);
  EXPECT_FALSE(state.view.sourceClipped);
  std::size_t recorded_blocks = 0;
  const double recorded_rms =
      loud_rms(*state.sample, kAmplitude / std::sqrt(2.0), &recorded_blocks);
  EXPECT_NEAR(recorded_rms, kAmplitude / std::sqrt(2.0), 0.01);
  EXPECT_NEAR(static_cast<double>(recorded_blocks), 150.0, 5.0);

  // Listen on the speaker's monitor while the test plays its sample at -6 dB.
  std::thread listener([&] {
    std::system(("timeout 7 parec --raw --format=float32le --rate=16000 --channels=1 "
                 "--device='" +
                 env("SAYLOOM_TEST_SPEAKER") + ".monitor' > '" + heard_path.string() + "'")
                    .c_str());
  });
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(mic_test_play(state, -6));
  EXPECT_EQ(state.view.phase, "playing");
  EXPECT_EQ(state.view.output, "Sayloom test speaker");
  const auto play_started = SteadyClock::now();
  while (std::holds_alternative<MicTestIdle>(mic_test_tick(state))) {
    std::this_thread::sleep_for(40ms);
  }
  const double play_seconds =
      std::chrono::duration<double>(SteadyClock::now() - play_started).count();
  EXPECT_EQ(state.view.phase, "ready");
  EXPECT_EQ(state.view.error, "");
  // The end is noticed when the last sample is heard: five seconds after the start, plus the
  // output latency, well before the ten-second time-out.
  EXPECT_GT(play_seconds, 4.9);
  EXPECT_LT(play_seconds, 7.0);
  listener.join();

  const std::vector<float> heard = read_floats(heard_path);
  std::size_t heard_blocks = 0;
  const double heard_rms = loud_rms(heard, recorded_rms * 0.5, &heard_blocks);
  const double gain = heard_rms / recorded_rms;
  std::printf("played back at -6 dB: heard RMS %.4f of recorded %.4f, gain %.4f (expected %.4f)\n",
              heard_rms, recorded_rms, gain, static_cast<double>(gain_factor(-6)));
  EXPECT_NEAR(gain, gain_factor(-6), 0.01);
  EXPECT_NEAR(static_cast<double>(heard_blocks), 150.0, 5.0);
}

}  // namespace
}  // namespace sayloom::mic_test
