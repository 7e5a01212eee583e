/*
 * Tests runtime_tick by driving a harness with a fake clock, a fake shell and fake devices, and
 * calling one tick after each change. They check the age limits of the slot and transcription
 * statuses, the check interval for the widget window's position, and how the microphone test meter
 * and recording levels are routed. The harness records every published state event and every
 * window event, so each test counts them to prove that a tick publishes only when something
 * changed, and at most once per tick.
 */
#include "runtime/tick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "runtime/publish.h"
#include "runtime/testing/runtime_harness.h"

namespace sayloom::runtime {
namespace {

using namespace std::chrono_literals;
using testing::FakeCaptureScript;
using testing::RuntimeHarness;

constexpr std::string_view kAgedReason =
    "등록은 유지됩니다. 입력 버튼을 누르면 실제 대상과 포커스를 다시 확인합니다. 이 상태만으로 "
    "입력을 차단하지 않습니다.";

// The age limit is strict: 15,000 ms stays green and 15,001 ms turns yellow. A stamp in the future
// stays green, and a red status never ages. A slot that turns yellow keeps its original checkedAt,
// and the view's sequence rises by exactly one.
TEST(TickTest, GreenSlotStatusesTurnYellowOnlyAfterMoreThanFifteenSeconds) {
  struct Case {
    const char* name;
    std::string color;
    std::int64_t ageMs;  // negative: stamped in the future
    bool turnsYellow;
  };
  const Case cases[] = {
      {"green, exactly 15 s", "green", 15'000, false},
      {"green, 15.001 s", "green", 15'001, true},
      {"green, stamped in the future", "green", -60'000, false},
      {"red, an hour", "red", 3'600'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeHarness runtime;
    // Subtracting a negative age adds to the clock, so -60,000 gives a stamp one minute ahead of
    // now.
    const std::uint64_t checked_at = runtime.fakes.clock->now_unix_ms() - c.ageMs;
    runtime.view().targets[1] = protocol::make_status_at(checked_at, c.color, "편집기", "범위");
    const std::uint64_t sequence = runtime.view().sequence;

    runtime_tick(runtime.state());

    const protocol::Health& status = runtime.view().targets[1];
    EXPECT_EQ(status.checkedAt, checked_at);
    if (c.turnsYellow) {
      EXPECT_EQ(status.color, "yellow");
      EXPECT_EQ(status.reason, kAgedReason);
      EXPECT_EQ(status.scope, "입력 직전 재확인");
      EXPECT_EQ(runtime.view().sequence, sequence + 1);
    } else {
      EXPECT_EQ(status.color, c.color);
      EXPECT_EQ(runtime.view().sequence, sequence);
    }
  }
}

// Every slot and the transcription status all age in the same tick, yet only one state event comes
// out.
TEST(TickTest, AgeingSeveralStatusesPublishesOnce) {
  RuntimeHarness runtime;
  const std::uint64_t old = runtime.fakes.clock->now_unix_ms() - 1'000'000;
  for (protocol::Health& status : runtime.view().targets) {
    status = protocol::make_status_at(old, "green", "편집기", "범위");
  }
  runtime.view().stt = protocol::make_status_at(old, "green", "확인", "공급자");
  runtime_tick(runtime.state());
  EXPECT_EQ(runtime.state_events().size(), 1u);
}

// At 900,000 ms the status is exactly at the limit and stays green. At 900,001 ms it turns yellow.
// Its scope comes from the model now in the settings (groq), not from the stored "CPU" scope.
// Unlike a slot status, its checkedAt is reset to now.
TEST(TickTest, GreenTranscriptionStatusAgesAfterFifteenMinutesWithTheProviderChosenNow) {
  for (const std::uint64_t age : {900'000u, 900'001u}) {
    SCOPED_TRACE(age);
    corvane::Document document = RuntimeHarness::default_test_document();
    document.settings.model = "groq";
    RuntimeHarness runtime(document);
    const std::uint64_t now = runtime.fakes.clock->now_unix_ms();
    runtime.view().stt = protocol::make_status_at(now - age, "green", "확인", "로컬 Whisper · CPU");

    runtime_tick(runtime.state());

    const protocol::Health& stt = runtime.view().stt;
    if (age == 900'000u) {
      EXPECT_EQ(stt.color, "green");
    } else {
      EXPECT_EQ(stt.color, "yellow");
      EXPECT_EQ(stt.reason, "마지막 확인 후 시간이 지났습니다. 다음 녹음에서 다시 확인합니다.");
      EXPECT_EQ(stt.scope, "Groq · 외부 전송");
      EXPECT_EQ(stt.checkedAt, now);
    }
  }
}

// The widget window shown at (640, 480).
void show_widget(RuntimeHarness& runtime) {
  // The window named "recording" is the widget window.
  runtime.shell.update_window("recording", [](platform::testing::FakeWindow& window) {
    window.visible = true;
    window.position = {640, 480};
  });
}

// The first check comes 500 ms after the harness starts, so 499 ms saves nothing. A save publishes
// two events: one while saving and one once it is saved.
TEST(TickTest, AMovedWidgetWindowIsSavedOnceAtMostEveryHalfSecond) {
  RuntimeHarness runtime;
  show_widget(runtime);

  runtime.fakes.clock->advance(499ms);
  runtime_tick(runtime.state());
  EXPECT_FALSE(runtime.document().widgetPosition);

  runtime.fakes.clock->advance(1ms);
  runtime_tick(runtime.state());
  ASSERT_TRUE(runtime.document().widgetPosition);
  EXPECT_EQ(*runtime.document().widgetPosition, (corvane::Position{640, 480}));
  ASSERT_TRUE(runtime.saved_document());
  EXPECT_EQ(runtime.saved_document()->widgetPosition, runtime.document().widgetPosition);
  auto events = runtime.state_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].saveStatus, "저장 중");
  EXPECT_EQ(events[1].saveStatus, "저장됨");

  // Unmoved: checked again after the interval, not saved again.
  runtime.fakes.clock->advance(500ms);
  runtime_tick(runtime.state());
  EXPECT_EQ(runtime.state_events().size(), 2u);

  // Moved, but checked only once the interval has passed since the last check.
  runtime.shell.update_window("recording", [](auto& window) { window.position = {10, 20}; });
  runtime.fakes.clock->advance(100ms);
  runtime_tick(runtime.state());
  EXPECT_EQ(*runtime.document().widgetPosition, (corvane::Position{640, 480}));
  runtime.fakes.clock->advance(400ms);
  runtime_tick(runtime.state());
  EXPECT_EQ(*runtime.document().widgetPosition, (corvane::Position{10, 20}));
}

// The clock moves on 1 s, past the check interval, so each case shows that the window's state
// alone blocks the save. None of the cases writes a position or publishes an event.
TEST(TickTest, ACollapsedHiddenOrUnreadableWidgetWindowIsNotSaved) {
  struct Case {
    const char* name;
    bool collapsed;
    bool visible;
    bool failing;
  };
  const Case cases[] = {
      {"collapsed", true, true, false},
      {"hidden", false, false, false},
      {"unreadable", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeHarness runtime;
    show_widget(runtime);
    runtime.view().widgetCollapsed = c.collapsed;
    runtime.shell.update_window("recording", [&](auto& window) { window.visible = c.visible; });
    if (c.failing) {
      runtime.shell.set_window_error("recording", "창 없음");
    }
    runtime.fakes.clock->advance(1s);
    runtime_tick(runtime.state());
    EXPECT_FALSE(runtime.document().widgetPosition);
    EXPECT_TRUE(runtime.state_events().empty());
  }
}

// With the store blocked, the save error becomes both the message and the save status. The second
// of the two events carries the message.
TEST(TickTest, AFailedSaveOfTheWidgetPositionShowsItsMessage) {
  RuntimeHarness runtime;
  show_widget(runtime);
  runtime.state().store.blocked = true;
  runtime.fakes.clock->advance(1s);
  runtime_tick(runtime.state());
  EXPECT_EQ(runtime.view().message, std::string(store::kSaveBlockedMessage));
  EXPECT_EQ(runtime.view().saveStatus, std::string(store::kSaveBlockedMessage));
  // The position is kept in memory, so the same position is not tried again.
  EXPECT_TRUE(runtime.document().widgetPosition);
  auto events = runtime.state_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].message, std::string(store::kSaveBlockedMessage));
}

// The widget is visible here, yet the meter goes only to the main window. Its payload has keys in
// alphabetical order. A meter tick publishes no state event; a MicTestChanged tick publishes one.
TEST(TickTest, TheMicrophoneMeterGoesToTheMainWindowOnly) {
  RuntimeHarness runtime;
  show_widget(runtime);
  ASSERT_TRUE(runtime.fakes.micTest->start("test-7", {}));
  runtime.fakes.micTest->push_tick(MicTestProgress{.seconds = 1.5, .rms = 0.25F, .peak = 0.5F});
  runtime_tick(runtime.state());

  auto meters = runtime.shell.events_named("mic-meter");
  ASSERT_EQ(meters.size(), 1u);
  EXPECT_EQ(meters[0].target, "main");
  EXPECT_EQ(meters[0].payload, R"({"id":"test-7","peak":0.5,"rms":0.25,"seconds":1.5})");
  EXPECT_TRUE(runtime.state_events().empty());

  runtime.fakes.micTest->push_tick(MicTestChanged{});
  runtime_tick(runtime.state());
  EXPECT_EQ(runtime.state_events().size(), 1u);
}

// The capture yields one 8,000-sample chunk per tick. The first chunk is reported as 0.5 s and the
// second as 1 s, so the seconds count adds up. The rms of a constant 0.5 signal is 0.5.
TEST(TickTest, RecordingLevelsReachEachVisibleWindowOncePerTick) {
  for (const bool widget_visible : {true, false}) {
    SCOPED_TRACE(widget_visible);
    RuntimeHarness runtime;
    runtime.shell.update_window("recording",
                                [&](auto& window) { window.visible = widget_visible; });
    FakeCaptureScript script;
    script.deviceName = "USB 마이크";
    script.chunks = {std::vector<float>(8000, 0.5F), std::vector<float>(8000, 0.25F)};
    runtime.fakes.microphones->push_open(script);
    auto capture = runtime.fakes.microphones->open_microphone({}, 180, 0);
    ASSERT_TRUE(capture);
    runtime.state().activeCapture = std::move(*capture);
    // The microphone starts yellow so that the first frames can be seen to turn it green.
    runtime.view().microphone = make_status(runtime.state(), "yellow", "USB 마이크", "대기");

    runtime_tick(runtime.state());

    auto waves = runtime.shell.events_named("wave");
    // Each tick sends the level to the main window, and to the widget only while the widget is
    // visible.
    ASSERT_EQ(waves.size(), widget_visible ? 2u : 1u);
    EXPECT_EQ(waves[0].target, "main");
    EXPECT_EQ(waves[0].payload, R"({"peak":0.5,"rms":0.5,"seconds":0.5})");
    if (widget_visible) {
      EXPECT_EQ(waves[1].target, "recording");
    }
    // The first frames confirm the microphone, once.
    EXPECT_EQ(runtime.view().microphone.color, "green");
    EXPECT_EQ(runtime.view().microphone.reason, "USB 마이크");
    EXPECT_EQ(runtime.view().microphone.scope, "선택한 장치의 실제 입력 프레임");
    EXPECT_EQ(runtime.state_events().size(), 1u);

    runtime.fakes.clock->advance(40ms);
    runtime_tick(runtime.state());
    // The second tick leaves the green status alone. Its checkedAt stays at the first tick, 40 ms
    // back, and no new state event is published.
    EXPECT_EQ(runtime.view().microphone.checkedAt, runtime.fakes.clock->now_unix_ms() - 40);
    EXPECT_EQ(runtime.state_events().size(), 1u);
    EXPECT_EQ(runtime.shell.events_named("wave").back().payload,
              R"({"peak":0.25,"rms":0.25,"seconds":1})");
  }
}

}  // namespace
}  // namespace sayloom::runtime
