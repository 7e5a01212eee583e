// Capture on the PulseAudio test server of scripts/with-desktop: a Korean phrase spoken into the
// test microphone, an unplugged microphone, and exact content through the pipe sources.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

namespace sayloom::audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

#define REQUIRE_TEST_SERVER()                                                   \
  if (env("PULSE_SERVER").empty() || env("SAYLOOM_TEST_MIC_SINK").empty()) {    \
    GTEST_SKIP() << "needs the PulseAudio test server of scripts/with-desktop"; \
  }

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return output;
  }
  std::array<char, 256> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
    output += buffer.data();
  }
  pclose(pipe);
  return output;
}

class Module {
 public:
  explicit Module(const std::string& arguments) {
    index_ = run("pactl load-module " + arguments);
    std::erase(index_, '\n');
  }
  ~Module() { unload(); }
  bool loaded() const { return !index_.empty(); }
  void unload() {
    if (!index_.empty()) {
      run("pactl unload-module " + index_);
      index_.clear();
    }
  }

 private:
  std::string index_;
};

corvane::MicrophoneSettings microphone(std::optional<std::string> id, std::string name = "") {
  corvane::MicrophoneSettings settings;
  settings.deviceId = std::move(id);
  settings.deviceName = std::move(name);
  return settings;
}

struct Wav {
  std::uint32_t rate = 0;
  std::vector<float> mono;
};

// Reads a 16-bit PCM mono WAV file, as espeak-ng writes it.
std::optional<Wav> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
    return std::nullopt;
  }
  Wav wav;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id(bytes.data() + at, 4);
    std::uint32_t size = u32(at + 4);
    // espeak-ng writes the data chunk's size as "unknown" when it streams to a file.
    if (id == "data" && (size == 0 || size == 0xFFFFFFFF || at + 8 + size > bytes.size())) {
      size = static_cast<std::uint32_t>(bytes.size() - at - 8);
    }
    if (id == "fmt ") {
      channels = u16(at + 10);
      wav.rate = u32(at + 12);
      bits = u16(at + 22);
    } else if (id == "data" && channels == 1 && bits == 16) {
      for (std::size_t i = 0; i + 1 < size; i += 2) {
        wav.mono.push_back(static_cast<float>(static_cast<std::int16_t>(u16(at + 8 + i))) *
                           0x1p-15f);
      }
    }
    at += 8 + size + (size & 1);
  }
  if (wav.mono.empty()) {
    return std::nullopt;
  }
  return wav;
}

// The largest normalised correlation of `reference` against `signal` over lags within `search`
// samples of `guess`.
double best_correlation(const std::vector<float>& signal, const std::vector<float>& reference,
                        std::int64_t guess, std::int64_t search) {
  double best = 0.0;
  for (std::int64_t lag = guess - search; lag <= guess + search; ++lag) {
    if (lag < 0 || lag + static_cast<std::int64_t>(reference.size()) >
                       static_cast<std::int64_t>(signal.size())) {
      continue;
    }
    double cross = 0.0, a = 0.0, b = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      const double s = signal[static_cast<std::size_t>(lag) + i];
      cross += s * reference[i];
      a += s * s;
      b += static_cast<double>(reference[i]) * reference[i];
    }
    if (a > 0 && b > 0) {
      best = std::max(best, cross / std::sqrt(a * b));
    }
  }
  return best;
}

std::int64_t first_loud(const std::vector<float>& samples, float threshold) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > threshold) {
      return static_cast<std::int64_t>(i);
    }
  }
  return -1;
}

TEST(MicrophonePulseTest, RecordsAKoreanPhraseSpokenIntoTheMicrophone) {
  REQUIRE_TEST_SERVER();
  const std::filesystem::path folder = testing::TempDir();
  const std::filesystem::path wav_path = folder / "sayloom_phrase.wav";
  ASSERT_EQ(std::system(("espeak-ng -v ko -w '" + wav_path.string() +
                         "' '안녕하세요. 오늘 회의 내용을 받아쓰기로 정리합니다.'")
                            .c_str()),
            0);
  std::optional<Wav> phrase = read_wav(wav_path);
  ASSERT_TRUE(phrase);

  platform::AudioHostPulse host;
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
  CapturedAudio audio = finish_capture_resample(std::move(*capture));
  const double seconds = std::chrono::duration<double>(Clock::now() - opened).count();
  ASSERT_FALSE(audio.error) << *audio.error;

  EXPECT_GT(loudest, 0.05f);
  EXPECT_LE(loudest, 1.0f);
  EXPECT_LT(quietest_rms, 0.01f);  // the silence around the phrase
  EXPECT_GT(audio.sourcePeak, 0.05f);
  // A clocked device: as many samples as the recording lasted, give or take the start-up.
  EXPECT_NEAR(static_cast<double>(audio.samples.size()) / 16000.0, seconds, 0.3);

  const std::vector<float> reference = resample_to_16k(phrase->mono, phrase->rate);
  const std::int64_t guess = first_loud(audio.samples, 0.02f) - first_loud(reference, 0.02f);
  ASSERT_GE(first_loud(audio.samples, 0.02f), 0);
  EXPECT_GT(best_correlation(audio.samples, reference, guess, 800), 0.99);
}

TEST(MicrophonePulseTest, EndsTheCaptureWhenTheMicrophoneIsUnplugged) {
  REQUIRE_TEST_SERVER();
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
  REQUIRE_TEST_SERVER();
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

}  // namespace
}  // namespace sayloom::audio
