/*
 * Drives the microphone-test requests through the whole runtime, with a real MicTestAudioHost over
 * a fake audio host and the harness's fake clock. Each case sends requests with runtime.run and
 * then checks the reply, the published micTest snapshot, the events sent to the shell or the
 * test's inner state. Sound is fed by pushing samples into the fake input stream and pulling
 * frames from the fake output stream. runtime_tick is called by hand, so each case decides when
 * meters and the end of playback are seen.
 */
#include "runtime/mic_test_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/testing/fake_audio_host.h"
#include "runtime/mic_test_service.h"
#include "runtime/testing/runtime_harness.h"
#include "runtime/tick.h"

namespace sayloom::runtime {
namespace {

using namespace std::chrono_literals;
using platform::AudioFormat;
using platform::FakeAudioHost;
using platform::SampleType;
using testing::RuntimeHarness;

// The runtime with the real microphone test over a fake audio layer: "mic" (48 kHz mono,
// "Test mic") as the default input and "spk" (16 kHz mono, "Speaker") as the default output.
class MicTestCommandsTest : public ::testing::Test {
 protected:
  MicTestCommandsTest() {
    FakeAudioHost::Endpoint mic;
    mic.endpoint = {"mic", platform::AudioDirection::kCapture, "Test mic"};
    mic.format = AudioFormat{48000, 1, SampleType::kF32};
    host->add(mic);
    FakeAudioHost::Endpoint speaker;
    speaker.endpoint = {"spk", platform::AudioDirection::kPlayback, "Speaker"};
    speaker.format = AudioFormat{16000, 1, SampleType::kF32};
    host->add(speaker);
    host->set_default_input("mic");
    host->set_default_output("spk");
    // The harness's fake clock is handed in so that the instants this test gives the output stream
    // and the clock the test reads share one time line, as the constructor requires.
    test = std::make_shared<MicTestAudioHost>(host, runtime.fakes.clock);
    runtime.state().micTestState = test;
  }

  protocol::MicTestSnapshot published() { return runtime.view().micTest; }

  // Starts test `id` and records a tenth of a second of sound into it.
  void record(const std::string& id) {
    ASSERT_TRUE(runtime.run(protocol::MicStart{.id = id, .microphone = {}}));
    // 4,800 samples at the 48 kHz input rate make 0.1 s of sound; MicEnd then finishes the
    // recording, which must leave the test ready to play.
    std::vector<float> sound(4800, 0.25F);
    host->last_input_stream()->push(std::span<const float>(sound));
    ASSERT_TRUE(runtime.run(protocol::MicEnd{.id = id}));
    ASSERT_EQ(published().phase, "ready");
  }

  RuntimeHarness runtime;
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  std::shared_ptr<MicTestAudioHost> test;
};

TEST_F(MicTestCommandsTest, MicStartIsRefusedWhileBusyThenFromAHiddenMainWindow) {
  struct Case {
    const char* name;
    bool busy;
    bool mainHidden;
    std::string message;
  };
  // The busy check runs before the window check, so when both hold the busy message is the one
  // returned.
  const Case cases[] = {
      {"busy and hidden", true, true, "녹음·전사가 끝난 뒤 테스트하세요."},
      {"busy", true, false, "녹음·전사가 끝난 뒤 테스트하세요."},
      {"hidden", false, true, "작업 창에서 테스트하세요."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a freshly recorded, ready test, so the comparison below shows that the
    // refused start left it alone.
    record("old");
    const protocol::MicTestSnapshot before = published();
    if (c.busy) {
      // An engaged session is enough to count as busy; the handler only tests whether one exists.
      runtime.state().session.emplace();
    }
    if (c.mainHidden) {
      ASSERT_TRUE(runtime.shell.hide("main"));
    }
    JobReply reply = runtime.run(protocol::MicStart{.id = "new", .microphone = {}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.message);
    EXPECT_EQ(runtime.view().message, c.message);
    // The current test is left as it was.
    EXPECT_EQ(published(), before);
    // Both conditions are undone so the next case starts from an idle runtime with the main window
    // shown.
    runtime.state().session.reset();
    ASSERT_TRUE(runtime.shell.show("main"));
  }
}

TEST_F(MicTestCommandsTest, AFailedStartIsRefusedAndShownInTheTest) {
  corvane::MicrophoneSettings gone;
  gone.deviceId = "wasapi:gone";
  gone.deviceName = "USB 마이크";
  // The fake host has no endpoint with this id, so the start fails, and the error names the
  // configured device name.
  JobReply reply = runtime.run(protocol::MicStart{.id = "t1", .microphone = gone});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "USB 마이크 연결을 확인하거나 다른 마이크를 선택하세요.");
  // The refusal is also kept in the test's own snapshot, together with the new id and the chosen
  // input's name.
  EXPECT_EQ(published().phase, "failed");
  EXPECT_EQ(published().id, "t1");
  EXPECT_EQ(published().input, "USB 마이크");
  EXPECT_EQ(published().error, reply.error());
}

TEST_F(MicTestCommandsTest, ATestRecordsPlaysAndStopsThroughItsRequests) {
  JobReply started = runtime.run(protocol::MicStart{.id = "t1", .microphone = {}});
  ASSERT_TRUE(started);
  EXPECT_EQ(started->snapshot().micTest.phase, "recording");
  EXPECT_EQ(started->snapshot().micTest.input, "Test mic");

  // The tick sends the live meter to the main window only, without a publication.
  std::vector<float> sound(4800, 0.5F);
  host->last_input_stream()->push(std::span<const float>(sound));
  runtime.shell.clear_events();
  const std::uint64_t sequence = runtime.view().sequence;
  runtime_tick(runtime.state());
  EXPECT_EQ(runtime.view().sequence, sequence);
  const auto events = runtime.shell.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[0].event, "mic-meter");
  // Every sample is 0.5, so peak and RMS are both 0.5, and 4,800 samples at 48 kHz give 0.1 s.
  EXPECT_EQ(events[0].payload, R"({"id":"t1","peak":0.5,"rms":0.5,"seconds":0.1})");

  JobReply ended = runtime.run(protocol::MicEnd{.id = "t1"});
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->snapshot().micTest.phase, "ready");
  EXPECT_DOUBLE_EQ(ended->snapshot().micTest.seconds, 0.1);

  JobReply too_loud = runtime.run(protocol::MicPlay{.id = "t1", .gain = 13});
  ASSERT_FALSE(too_loud);
  EXPECT_EQ(too_loud.error(), "다시 들을 샘플과 게인을 확인하세요.");

  ASSERT_TRUE(runtime.run(protocol::MicPlay{.id = "t1", .gain = 0}));
  EXPECT_EQ(published().phase, "playing");
  EXPECT_EQ(published().playId, 1U);
  EXPECT_EQ(published().output, "Speaker");

  // A stop for another playback is ignored; the current one stops.
  ASSERT_TRUE(runtime.run(protocol::MicStop{.id = "t1", .playId = 0}));
  EXPECT_EQ(published().phase, "playing");
  ASSERT_TRUE(runtime.run(protocol::MicStop{.id = "t1", .playId = 1}));
  EXPECT_EQ(published().phase, "ready");
  EXPECT_EQ(published().playId, 1U);
}

TEST_F(MicTestCommandsTest, RequestsForAnotherTestSucceedWithoutChangingIt) {
  record("t1");
  ASSERT_TRUE(runtime.run(protocol::MicPlay{.id = "t1", .gain = 0}));
  const protocol::MicTestSnapshot before = published();
  // Each request names a test other than the current one, or asks the current test for something
  // it is not doing, yet each must succeed and leave the snapshot alone. "T1" differs from "t1"
  // because ids compare byte for byte, and a matching request with gain 13 would have been
  // refused, so its success shows it was treated as stale.
  const protocol::Command stale[] = {
      protocol::MicEnd{.id = "t0"},
      protocol::MicPlay{.id = "t0", .gain = 0},
      protocol::MicPlay{.id = "T1", .gain = 13},
      protocol::MicStop{.id = "t0", .playId = 1},
      protocol::MicClear{.id = "t0"},
      // micEnd for the current test outside its recording does nothing either.
      protocol::MicEnd{.id = "t1"},
  };
  for (const protocol::Command& command : stale) {
    JobReply reply = runtime.run(command);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(published(), before);
  }
  // Playback started before the stale requests is still running, so none of them reached the test.
  EXPECT_TRUE(test->state().playback);
}

TEST_F(MicTestCommandsTest, MicClearEndsTheTestForItsIdOrNone) {
  // The first pass clears by naming the current test and the second by naming none; both must
  // reset to an empty snapshot and stop playback.
  for (const std::optional<std::string>& id :
       {std::optional<std::string>("t1"), std::optional<std::string>()}) {
    record("t1");
    ASSERT_TRUE(runtime.run(protocol::MicPlay{.id = "t1", .gain = 0}));
    ASSERT_TRUE(runtime.run(protocol::MicClear{.id = id}));
    EXPECT_EQ(published(), protocol::MicTestSnapshot{});
    EXPECT_FALSE(test->state().playback);
  }
  // No test at all: every request is stale and succeeds.
  EXPECT_TRUE(runtime.run(protocol::MicEnd{.id = "t1"}));
  EXPECT_TRUE(runtime.run(protocol::MicPlay{.id = "t1", .gain = 0}));
  EXPECT_TRUE(runtime.run(protocol::MicClear{.id = std::nullopt}));
}

TEST_F(MicTestCommandsTest, TheEndOfPlaybackIsPublishedByTheTick) {
  record("t1");
  ASSERT_TRUE(runtime.run(protocol::MicPlay{.id = "t1", .gain = 0}));
  // The recording, 4,800 samples at 48 kHz, plays as 1,600 samples on the 16 kHz speaker, so one
  // pull of 2,000 frames stamped at `now` hands all of it over.
  const MonotonicInstant now = runtime.fakes.clock->monotonic_now();
  // 1,600 samples at 16 kHz: the sound is over 100 ms after the first frame.
  (void)host->last_output_stream()->pull(2000, {now, now});
  std::uint64_t sequence = runtime.view().sequence;
  // Before the 100 ms have passed, the tick still sees playback running and publishes nothing.
  runtime_tick(runtime.state());
  EXPECT_EQ(runtime.view().sequence, sequence);
  EXPECT_EQ(published().phase, "playing");
  // Once the clock reaches the end instant, the next tick publishes exactly one new view, with the
  // test back to ready and no error.
  runtime.fakes.clock->advance(100ms);
  runtime_tick(runtime.state());
  EXPECT_EQ(runtime.view().sequence, sequence + 1);
  EXPECT_EQ(published().phase, "ready");
  EXPECT_EQ(published().error, "");
}

}  // namespace
}  // namespace sayloom::runtime
