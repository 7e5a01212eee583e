// The recording requests and the tick on the real microphone capture, against the PulseAudio
// test server of scripts/with-desktop: a Korean phrase spoken into a test microphone is recorded
// with live "wave" levels, stopped and handed to transcription; a microphone unplugged while
// recording leaves the interrupted state, from which transcribePartial goes on.
//
// Each test brings its own null sink and clocked source, so unloading the source cannot disturb
// the session's shared test microphone or another test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.h"
#include "audio/resample.h"
#include "platform/linux/audio_host_pulse.h"
#include "runtime/recording.h"
#include "runtime/recording_test_support.h"
#include "runtime/service_adapters.h"
#include "runtime/tick.h"

namespace sayloom::runtime {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using testing::RecordingRuntime;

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

// A loaded server module, unloaded by its index when the test is done with it.
class Module {
 public:
  explicit Module(const std::string& arguments) {
    index_ = run("pactl load-module " + arguments);
    std::erase(index_, '\n');
  }
  ~Module() { unload(); }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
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

// A clocked test microphone of this test alone: what is played into its null sink comes out of
// a remap source on the sink's monitor (s16le, 48 kHz, stereo, as the session's own).
class OwnMicrophone {
 public:
  OwnMicrophone()
      : name_("sayloom_runtime_" + std::to_string(::getpid())),
        sink_("module-null-sink sink_name=" + name_ +
              "_sink norewinds=1 format=s16le rate=48000 channels=2"),
        source_("module-remap-source master=" + name_ + "_sink.monitor source_name=" + name_ +
                "_mic source_properties=device.description=RuntimeTestMic") {}

  bool loaded() const { return sink_.loaded() && source_.loaded(); }
  std::string sink() const { return name_ + "_sink"; }
  corvane::MicrophoneSettings settings() const {
    corvane::MicrophoneSettings settings;
    settings.deviceId = "wasapi:" + name_ + "_mic";
    settings.deviceName = "RuntimeTestMic";
    return settings;
  }
  void unplug() { source_.unload(); }

 private:
  std::string name_;
  Module sink_;
  Module source_;
};

// A runtime that records from `microphone` through the real audio layer.
std::unique_ptr<RecordingRuntime> live_runtime(const OwnMicrophone& microphone) {
  corvane::Document document = testing::RuntimeHarness::default_test_document();
  document.settings.microphone = microphone.settings();
  auto recorder = std::make_unique<RecordingRuntime>(document);
  recorder->runtime.state().services.microphones =
      std::make_shared<MicrophonesAudioHost>(std::make_shared<platform::AudioHostPulse>());
  return recorder;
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

struct Wave {
  std::string target;
  double peak = 0;
  double rms = 0;
  double seconds = 0;
};

// The "wave" events the shell has seen from the `from`th on.
std::vector<Wave> waves(const platform::testing::FakeShell& shell, std::size_t from = 0) {
  std::vector<Wave> parsed;
  simdjson::dom::parser parser;
  const auto events = shell.events_named("wave");
  for (std::size_t i = from; i < events.size(); ++i) {
    simdjson::dom::element root = parser.parse(events[i].payload);
    parsed.push_back(Wave{.target = events[i].target,
                          .peak = double(root["peak"]),
                          .rms = double(root["rms"]),
                          .seconds = double(root["seconds"])});
  }
  return parsed;
}

TEST(RuntimeAudioTest, ASpokenPhraseIsRecordedWithLiveLevelsAndHandedToTranscription) {
  REQUIRE_TEST_SERVER();
  OwnMicrophone microphone;
  ASSERT_TRUE(microphone.loaded());
  const std::filesystem::path wav_path =
      std::filesystem::path(::testing::TempDir()) /
      ("sayloom_runtime_phrase_" + std::to_string(::getpid()) + ".wav");
  ASSERT_EQ(std::system(("espeak-ng -v ko -w '" + wav_path.string() +
                         "' '안녕하세요. 다음 회의 안건을 받아쓰기로 정리합니다.'")
                            .c_str()),
            0);
  std::optional<Wav> phrase = read_wav(wav_path);
  ASSERT_TRUE(phrase);
  const auto phrase_duration =
      std::chrono::duration<double>(static_cast<double>(phrase->mono.size()) / phrase->rate);

  auto recorder = live_runtime(microphone);
  testing::RuntimeHarness& runtime = recorder->runtime;
  auto started = runtime.run(protocol::Record{});
  ASSERT_TRUE(started) << started.error();
  const auto opened = SteadyClock::now();
  EXPECT_EQ(runtime.view().activity, kActivityRecording);
  EXPECT_EQ(runtime.view().microphone.reason, "RuntimeTestMic");

  std::thread player([&] {
    std::system(
        ("paplay --device='" + microphone.sink() + "' '" + wav_path.string() + "'").c_str());
  });
  // The worker's rhythm: a tick every 40 ms. Both windows are visible (recording shows the
  // widget), so each tick sends exactly two "wave" events, "main" first.
  double loudest = 0;
  double quietest_rms = 1;
  double last_seconds = 0;
  int ticks = 0;
  while (SteadyClock::now() - opened < phrase_duration + 1500ms) {
    const std::size_t before = runtime.shell.events_named("wave").size();
    runtime_tick(runtime.state());
    ++ticks;
    const std::vector<Wave> sent = waves(runtime.shell, before);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "main");
    EXPECT_EQ(sent[1].target, "recording");
    EXPECT_EQ(sent[0].peak, sent[1].peak);
    EXPECT_GE(sent[0].peak, sent[0].rms);
    EXPECT_LE(sent[0].peak, 1.0);
    EXPECT_GE(sent[0].seconds, last_seconds);
    loudest = std::max(loudest, sent[0].peak);
    quietest_rms = std::min(quietest_rms, sent[0].rms);
    last_seconds = sent[0].seconds;
    std::this_thread::sleep_for(40ms);
  }
  player.join();
  EXPECT_GT(loudest, 0.05);
  EXPECT_LT(quietest_rms, 0.01);  // the silence around the phrase
  EXPECT_EQ(runtime.view().microphone.color, "green");
  EXPECT_EQ(runtime.view().microphone.scope, "선택한 장치의 실제 입력 프레임");
  EXPECT_TRUE(runtime.state().activeCapture);

  auto stopped = runtime.run(protocol::Stop{});
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - opened).count();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(runtime.view().activity, "로컬 Whisper · CPU · 전사 중");
  TranscribeJob job = recorder->take_job();
  EXPECT_EQ(job.settings.model, "small");

  // A clocked device: as many 16 kHz samples as the recording lasted, give or take the start.
  EXPECT_NEAR(static_cast<double>(job.samples.size()) / 16000.0, seconds, 0.3);
  EXPECT_NEAR(last_seconds, seconds, 0.3);
  const std::vector<float> reference = audio::resample_to_16k(phrase->mono, phrase->rate);
  const std::int64_t heard = first_loud(job.samples, 0.02f);
  ASSERT_GE(heard, 0);
  const std::int64_t guess = heard - first_loud(reference, 0.02f);
  EXPECT_GT(best_correlation(job.samples, reference, guess, 800), 0.99);
  std::filesystem::remove(wav_path);
  std::printf("recorded %.2f s in %d ticks, %zu samples at 16 kHz, loudest wave peak %.3f\n",
              seconds, ticks, job.samples.size(), loudest);
}

TEST(RuntimeAudioTest, AnUnpluggedMicrophoneLeavesItsSamplesForTranscribePartial) {
  REQUIRE_TEST_SERVER();
  OwnMicrophone microphone;
  ASSERT_TRUE(microphone.loaded());
  auto recorder = live_runtime(microphone);
  testing::RuntimeHarness& runtime = recorder->runtime;
  auto started = runtime.run(protocol::Record{});
  ASSERT_TRUE(started) << started.error();

  // Record for a while, until the microphone has been confirmed and half a second is in.
  const auto deadline = SteadyClock::now() + 5s;
  while (SteadyClock::now() < deadline &&
         (runtime.view().microphone.color != "green" ||
          runtime.state().activeCapture->sample_count() < 24'000)) {
    runtime_tick(runtime.state());
    std::this_thread::sleep_for(40ms);
  }
  ASSERT_EQ(runtime.view().microphone.color, "green");

  microphone.unplug();
  const auto unplug_deadline = SteadyClock::now() + 3s;
  while (runtime.state().activeCapture && SteadyClock::now() < unplug_deadline) {
    runtime_tick(runtime.state());
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(runtime.state().activeCapture) << "the capture did not notice the unplugging";

  // The same tick stopped the recording and kept what it had.
  EXPECT_EQ(runtime.view().activity, kActivityInterrupted);
  EXPECT_EQ(runtime.view().message, kInterruptedMessage);
  EXPECT_EQ(runtime.view().microphone.color, "red");
  // Pausing a stream whose device is gone fails too, and that failure comes first.
  EXPECT_THAT(runtime.view().microphone.reason,
              ::testing::AnyOf("마이크 중지 실패", std::string(audio::kCaptureEndedMessage)));
  EXPECT_EQ(runtime.view().microphone.scope, kMicrophoneBrokenScope);
  ASSERT_TRUE(runtime.view().partialSeconds);
  ASSERT_TRUE(runtime.state().partialSamples);
  const std::size_t kept = runtime.state().partialSamples->size();
  EXPECT_EQ(*runtime.view().partialSeconds, static_cast<double>(kept) / 16000.0);
  EXPECT_GE(*runtime.view().partialSeconds, 0.5);
  EXPECT_TRUE(runtime.state().session);
  EXPECT_EQ(runtime.state_events().back().message, kInterruptedMessage);

  // A new recording waits; transcribePartial goes on with the kept samples.
  auto busy = runtime.run(protocol::Record{});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), kBusyMessage);
  auto partial = runtime.run(protocol::TranscribePartial{});
  ASSERT_TRUE(partial) << partial.error();
  EXPECT_EQ(recorder->take_job().samples.size(), kept);
  EXPECT_FALSE(runtime.view().partialSeconds);
  EXPECT_EQ(runtime.view().activity, "로컬 Whisper · CPU · 전사 중");

  // Once gone, the device is not replaced by another: the next recording is refused.
  recorder->answer(TranscribedEvent{.result = "복구한 글",
                                    .jobId = recorder->runtime.state().session->recordingId,
                                    .elapsedMs = 1});
  EXPECT_EQ(runtime.document().current.edited, "복구한 글");
  auto again = runtime.run(protocol::Record{});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "RuntimeTestMic 연결을 확인하거나 다른 마이크를 선택하세요.");
}

}  // namespace
}  // namespace sayloom::runtime
