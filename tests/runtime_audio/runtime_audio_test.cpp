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
#include "platform/testing/pulse_test_support.h"
#include "runtime/recording.h"
#include "runtime/recording_test_support.h"
#include "runtime/service_adapters.h"
#include "runtime/tick.h"

namespace sayloom::runtime {
namespace {

using platform::testing::env;
using Module = platform::testing::PulseModule;
using platform::testing::best_correlation;
using platform::testing::first_loud;
using platform::testing::read_wav;
using platform::testing::Wav;

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using testing::RecordingRuntime;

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
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SINK");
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
  // The capture starts somewhere inside the request, so every duration below is bounded by
  // the times just before and just after the requests (which take long under sanitizers).
  const auto opening = SteadyClock::now();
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
  SteadyClock::time_point last_tick = opened;
  int ticks = 0;
  while (SteadyClock::now() - opened < phrase_duration + 1500ms) {
    const std::size_t before = runtime.shell.events_named("wave").size();
    last_tick = SteadyClock::now();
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

  const auto stopping = SteadyClock::now();
  auto stopped = runtime.run(protocol::Stop{});
  const auto since = [](SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  const double seconds = since(opening, SteadyClock::now());
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(runtime.view().activity, "로컬 Whisper · CPU · 전사 중");
  TranscribeJob job = recorder->take_job();
  EXPECT_EQ(job.settings.model, "small");

  // A clocked device: as many 16 kHz samples as the recording lasted, give or take the
  // server's buffering.
  const double recorded = static_cast<double>(job.samples.size()) / 16000.0;
  EXPECT_GE(recorded, since(opened, stopping) - 0.3);
  EXPECT_LE(recorded, seconds + 0.3);
  EXPECT_GE(last_seconds, since(opened, last_tick) - 0.3);
  EXPECT_LE(last_seconds, since(opening, last_tick) + 0.3);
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
  SAYLOOM_REQUIRE_PULSE_TEST_SERVER("SAYLOOM_TEST_MIC_SINK");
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
