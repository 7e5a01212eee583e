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

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mic_test/mic_test.h"
#include "platform/linux/audio_host_pulse.h"
#include "platform/testing/pulse_test_support.h"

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

// Records a sink's monitor into a file with parec until stopped. parec asks for small
// fragments, so the file grows with the sink's silence as soon as the recording runs: a test
// plays only once it has seen that, and stops the recording once it has seen the end heard,
// instead of guessing how long parec takes to start on a busy machine.
class MonitorRecorder {
 public:
  MonitorRecorder(const std::string& sink, std::filesystem::path path) : path_(std::move(path)) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {"parec",
                                     "--raw",
                                     "--format=float32le",
                                     "--rate=16000",
                                     "--channels=1",
                                     "--latency-msec=20",
                                     "--device=" + sink + ".monitor"};
    std::vector<char*> argv;
    for (std::string& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~MonitorRecorder() { stop(); }
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;

  std::uintmax_t bytes() const {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path_, error);
    return error ? 0 : size;
  }
  // Waits until the file holds at least `count` bytes; false after ten seconds without them.
  bool wait_for_bytes(std::uintmax_t count) const {
    const auto deadline = SteadyClock::now() + 10s;
    while (bytes() < count) {
      if (SteadyClock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // Waits for `seconds` more of recording (16 kHz mono float), then ends parec.
  bool stop_after(double seconds) {
    const bool recorded =
        wait_for_bytes(bytes() + static_cast<std::uintmax_t>(seconds * 16000.0) * sizeof(float));
    stop();
    return recorded;
  }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  std::filesystem::path path_;
  pid_t pid_ = -1;
};

MicTestState pulse_test_state() {
  return MicTestState(MicTestEnvironment{
      .host = std::make_shared<platform::AudioHostPulse>(),
      .monotonic_now = [] { return SteadyClock::now(); },
      .now_unix_ms = [] { return std::uint64_t{1}; },
  });
}

// Runs the runtime's tick every 40 ms until the test recording ends by itself.
void tick_until_recording_ends(MicTestState& state) {
  const auto started = SteadyClock::now();
  while (std::holds_alternative<MicTestRecording>(mic_test_tick(state))) {
    ASSERT_LT(SteadyClock::now() - started, 15s) << "the test recording never ended";
    std::this_thread::sleep_for(40ms);
  }
}

using platform::testing::PulseDeviceFormat;

std::string format_case_name(const ::testing::TestParamInfo<PulseDeviceFormat>& info) {
  return platform::testing::describe(info.param);
}

class MicTestPulseFormatTest : public ::testing::TestWithParam<PulseDeviceFormat> {};

// Microphones that run in a 24-bit format are as usable as 16-bit and float ones: the sound
// server hands every format over as float.
TEST_P(MicTestPulseFormatTest, RecordsFiveSecondsOfAToneAtItsPeak) {
  if (env("PULSE_SERVER").empty()) {
    GTEST_SKIP() << "needs the PulseAudio test server of scripts/with-desktop";
  }
  const PulseDeviceFormat& format = GetParam();
  const auto source = platform::testing::make_test_microphone(
      "sayloom_mic_test_" + platform::testing::describe(format) + "_" + std::to_string(::getpid()),
      format);
  ASSERT_TRUE(source->loaded());

  constexpr float kAmplitude = 0.5F;
  MicTestState state = pulse_test_state();
  corvane::MicrophoneSettings microphone;
  microphone.deviceId = "wasapi:" + source->name();
  microphone.deviceName = "Stored name";
  ASSERT_TRUE(mic_test_start(state, "format", microphone)) << state.view.error;
  EXPECT_EQ(state.view.input, source->name());

  source->feed(
      platform::testing::interleaved_tone(440.0, kAmplitude, 6.0, format.rate, format.channels));
  tick_until_recording_ends(state);
  ASSERT_EQ(state.view.phase, "ready") << state.view.error;
  EXPECT_EQ(state.view.error, "");
  EXPECT_DOUBLE_EQ(state.view.seconds, 5.0);
  EXPECT_EQ(state.sample->size(), 80'000U);
  EXPECT_NEAR(state.view.peak, kAmplitude, 0.01);
  EXPECT_FALSE(state.view.sourceClipped);
}

INSTANTIATE_TEST_SUITE_P(CommonDeviceFormats, MicTestPulseFormatTest,
                         ::testing::ValuesIn(platform::testing::kCommonDeviceFormats),
                         format_case_name);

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
    ASSERT_LT(SteadyClock::now() - started, 15s) << "the test recording never ended";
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
  MonitorRecorder listener(env("SAYLOOM_TEST_SPEAKER"), heard_path);
  ASSERT_TRUE(listener.wait_for_bytes(1)) << "parec never started recording";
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
  // The end is noticed when the last sample is heard, not before: five seconds after the start
  // at the earliest. A playback that only ended by its time-out would have left its message in
  // `error` above; how long after five seconds the end came depends on the machine's load.
  EXPECT_GT(play_seconds, 4.9);
  ASSERT_TRUE(listener.stop_after(0.5));

  const std::vector<float> heard = read_floats(heard_path);
  std::size_t heard_blocks = 0;
  const double heard_rms = loud_rms(heard, recorded_rms * 0.5, &heard_blocks);
  const double gain = heard_rms / recorded_rms;
  std::printf("played back at -6 dB: heard RMS %.4f of recorded %.4f, gain %.4f (expected %.4f)\n",
              heard_rms, recorded_rms, gain, static_cast<double>(gain_factor(-6)));
  EXPECT_NEAR(gain, gain_factor(-6), 0.01);
  EXPECT_NEAR(static_cast<double>(heard_blocks), 150.0, 5.0);
}

// The real audio layer with another sink as the default output, so that a test can play on a
// sink of its own without changing the server's default for everyone else.
class DefaultOutputOverride final : public platform::AudioHost {
 public:
  explicit DefaultOutputOverride(platform::AudioEndpoint output) : output_(std::move(output)) {}

  std::expected<std::optional<platform::AudioEndpoint>, std::string> default_input() override {
    return host_.default_input();
  }
  std::expected<std::optional<platform::AudioEndpoint>, std::string> default_output() override {
    return output_;
  }
  std::expected<std::vector<platform::AudioEndpoint>, std::string> endpoints() override {
    return host_.endpoints();
  }
  std::expected<platform::AudioFormat, std::string> default_format(
      const platform::AudioEndpoint& endpoint) override {
    return host_.default_format(endpoint);
  }
  std::expected<std::unique_ptr<platform::AudioStream>, std::string> build_input_stream(
      const platform::AudioEndpoint& endpoint, const platform::AudioFormat& format,
      platform::InputDataCallback on_data, platform::StreamErrorCallback on_error) override {
    return host_.build_input_stream(endpoint, format, std::move(on_data), std::move(on_error));
  }
  std::expected<std::unique_ptr<platform::AudioStream>, std::string> build_output_stream(
      const platform::AudioEndpoint& endpoint, const platform::AudioFormat& format,
      platform::OutputDataCallback on_data, platform::StreamErrorCallback on_error) override {
    return host_.build_output_stream(endpoint, format, std::move(on_data), std::move(on_error));
  }

 private:
  platform::AudioHostPulse host_;
  platform::AudioEndpoint output_;
};

TEST(MicTestPulseTest, PlaysBackOnATwentyFourBitSpeaker) {
  if (env("PULSE_SERVER").empty()) {
    GTEST_SKIP() << "needs the PulseAudio test server of scripts/with-desktop";
  }
  const std::string sink = "sayloom_s24_speaker_" + std::to_string(::getpid());
  platform::testing::PulseModule module("module-null-sink sink_name=" + sink +
                                        " norewinds=1 format=s24le rate=48000 channels=2 "
                                        "sink_properties=device.description=Speaker24");
  ASSERT_TRUE(module.loaded());
  const std::filesystem::path heard_path =
      std::filesystem::path(::testing::TempDir()) / ("sayloom_s24_heard_" + sink + ".f32");

  MicTestState state(MicTestEnvironment{
      .host = std::make_shared<DefaultOutputOverride>(
          platform::AudioEndpoint{sink, platform::AudioDirection::kPlayback, "Speaker24"}),
      .monotonic_now = [] { return SteadyClock::now(); },
      .now_unix_ms = [] { return std::uint64_t{1}; },
  });
  // One second of a 440 Hz tone at amplitude 0.4 stands in for a finished test recording.
  constexpr float kAmplitude = 0.4F;
  state.sample = std::make_shared<const std::vector<float>>(
      platform::testing::interleaved_tone(440.0, kAmplitude, 1.0, 16000, 1));
  state.view.phase = kPhaseReady;

  MonitorRecorder listener(sink, heard_path);
  ASSERT_TRUE(listener.wait_for_bytes(1)) << "parec never started recording";
  ASSERT_TRUE(mic_test_play(state, 0)) << state.view.error;
  EXPECT_EQ(state.view.phase, "playing");
  EXPECT_EQ(state.view.output, "Speaker24");
  const auto play_started = SteadyClock::now();
  while (std::holds_alternative<MicTestIdle>(mic_test_tick(state))) {
    ASSERT_LT(SteadyClock::now() - play_started, 12s);
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_EQ(state.view.phase, "ready");
  EXPECT_EQ(state.view.error, "");
  ASSERT_TRUE(listener.stop_after(0.5));

  const std::vector<float> heard = read_floats(heard_path);
  std::filesystem::remove(heard_path);
  std::size_t heard_blocks = 0;
  const double heard_rms = loud_rms(heard, kAmplitude / std::sqrt(2.0), &heard_blocks);
  EXPECT_NEAR(heard_rms, kAmplitude / std::sqrt(2.0), 0.01);
  EXPECT_NEAR(static_cast<double>(heard_blocks), 100.0, 5.0);
}

}  // namespace
}  // namespace sayloom::mic_test
