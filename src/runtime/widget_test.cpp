/*
 * Checks the widget code at three levels: pure geometry through tables of truncations and
 * placements, the window routines on a FakeShell (wrapped by MoveRefusingShell when a move must
 * fail), and the commands run through a TargetRuntime. The recording tests install a model file,
 * press the record button twice, then play the transcription worker by answering the queued
 * TranscribeJob, so the path from target check to automatic delivery runs on one thread. The
 * fixtures put the widget on a 1920 x 1040 work area at scale 1.5, which gives most expected
 * coordinates below.
 */
#include "runtime/widget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "models/model_table.h"
#include "platform/testing/fault_injecting_file_system.h"
#include "runtime/delivery.h"
#include "runtime/targets_test_fixture.h"
#include "runtime/transcription.h"

namespace sayloom::runtime {
namespace {

using platform::LogicalSize;
using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalRect;
using platform::PhysicalSize;
using platform::testing::FakeShell;
using platform::testing::FakeWindow;
using testing::error_of;
using testing::sample_binding;
using testing::TargetRuntime;

// Shorthands for the int32 limits that saturated results are compared with.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// --- Geometry ---

TEST(WidgetTest, TruncationCutsTheFractionSaturatesAndMapsNotANumberToZero) {
  struct Case {
    double value;
    std::int32_t expected;
  };
  // The two half values sit just past each limit and must saturate rather than wrap; infinities
  // saturate too and NaN maps to 0.
  const Case cases[] = {
      {0.0, 0},
      {1.9, 1},
      {-1.9, -1},
      {450.0, 450},
      {1e20, kMax},
      {-1e20, kMin},
      {2147483647.5, kMax},
      {-2147483648.5, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::nan(""), 0},
  };
  // SCOPED_TRACE prints the input value when an expectation in the loop fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(truncate_to_i32(c.value), c.expected);
  }
}

// Each expected position is far_edge per axis: origin + max(length - size * scale, 0) - margin *
// scale, with margin 12 when collapsed and 0 when expanded.
TEST(WidgetTest, PlacementFollowsTheWorkAreaAndScale) {
  struct Case {
    const char* name;
    bool collapsed;
    PhysicalRect work;
    double scale;
    std::optional<corvane::Position> saved;
    PhysicalPosition expected;
  };
  const PhysicalRect full_hd{{0, 0}, {1920, 1040}};
  // Example, collapsed at 1.25: 300 x 36 becomes 375 x 45 with a 15 px margin, so 1920 - 375 - 15
  // = 1530 and 1040 - 45 - 15 = 980. Expanded at 1.75 is 665 x 315 with no margin, giving (1255,
  // 725). A NaN scale makes each scaled length 0, so the position is the far corner itself; the
  // far-off origin passes INT32_MAX on x and saturates to kMax.
  const Case cases[] = {
      // 450 x 54 physical, 18 px margin.
      {"collapsed at 1.5", true, full_hd, 1.5, std::nullopt, {1452, 968}},
      {"expanded at 1.5", false, full_hd, 1.5, std::nullopt, {1350, 770}},
      {"collapsed at 1.0", true, full_hd, 1.0, std::nullopt, {1608, 992}},
      {"expanded at 1.0", false, full_hd, 1.0, std::nullopt, {1540, 860}},
      // 375 x 45, margin 15.
      {"collapsed at 1.25", true, full_hd, 1.25, std::nullopt, {1530, 980}},
      // 525 x 63, margin 21; expanded 665 x 315.
      {"collapsed at 1.75", true, full_hd, 1.75, std::nullopt, {1374, 956}},
      {"expanded at 1.75", false, full_hd, 1.75, std::nullopt, {1255, 725}},
      // A second monitor left of the first, with a panel on top: 3840 x 2112 at scale 2.
      {"collapsed on a left 4K monitor",
       true,
       {{-3840, 48}, {3840, 2112}},
       2.0,
       std::nullopt,
       {-3840 + 3840 - 600 - 24, 48 + 2112 - 72 - 24}},
      {"expanded on a left 4K monitor",
       false,
       {{-3840, 48}, {3840, 2112}},
       2.0,
       std::nullopt,
       {-760, 48 + 2112 - 360}},
      // A work area smaller than the window keeps the window at its origin.
      {"collapsed on a tiny work area",
       true,
       {{100, 200}, {250, 30}},
       1.0,
       std::nullopt,
       {100 - 12, 200 - 12}},
      {"expanded on a tiny work area",
       false,
       {{100, 200}, {250, 30}},
       1.0,
       std::nullopt,
       {100, 200}},
      {"expanded to the saved position", false, full_hd, 1.5, corvane::Position{-5, 70}, {-5, 70}},
      {"collapsing ignores the saved position",
       true,
       full_hd,
       1.5,
       corvane::Position{-5, 70},
       {1452, 968}},
      {"scale not a number", true, full_hd, std::nan(""), std::nullopt, {1920, 1040}},
      {"far-off origin saturates",
       true,
       {{kMax - 10, 0}, {4000, 100}},
       1.0,
       std::nullopt,
       {kMax, 100 - 36 - 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WidgetPlacement placed = widget_placement(c.collapsed, c.work, c.scale, c.saved);
    EXPECT_EQ(placed.position, c.expected);
    // The size is the logical constant whatever the scale; only positions are scaled.
    EXPECT_EQ(placed.size, (c.collapsed ? LogicalSize{300, 36} : LogicalSize{380, 180}));
  }
}

// --- The window routines on the fake shell ---

Monitor monitor_at(PhysicalRect work, double scale, std::string name = "DP-1") {
  // The monitor shares its work area's origin and is 40 px taller than the work area.
  return Monitor{.name = std::move(name),
                 .position = work.position,
                 .size = {work.size.width, work.size.height + 40},
                 .work_area = work,
                 .scale_factor = scale};
}

// The fake shell, except that moving a window is refused `refusals` times. Test thread only.
class MoveRefusingShell final : public platform::WebShell {
 public:
  // Holds a reference only, so the inner shell must outlive this one.
  explicit MoveRefusingShell(FakeShell& inner) : inner_(inner) {}
  // Number of set_position calls still to refuse; each refusal uses one, so with 1 the rollback
  // call in update_widget_window goes through.
  int refusals = 0;

  // Every method but set_position forwards unchanged, so windows and monitors live in the inner
  // FakeShell's state.
  void register_command(std::string name, platform::CommandHandler handler) override {
    inner_.register_command(std::move(name), std::move(handler));
  }
  void set_window_event_handler(platform::WindowEventHandler handler) override {
    inner_.set_window_event_handler(std::move(handler));
  }
  std::expected<void, std::string> create_tray(const platform::TrayConfig& config,
                                               platform::TrayHandler handler) override {
    return inner_.create_tray(config, std::move(handler));
  }
  std::expected<void, std::string> create_window(const platform::WindowConfig& config) override {
    return inner_.create_window(config);
  }
  bool has_window(std::string_view label) override { return inner_.has_window(label); }
  std::expected<void, std::string> show(std::string_view label) override {
    return inner_.show(label);
  }
  std::expected<void, std::string> hide(std::string_view label) override {
    return inner_.hide(label);
  }
  std::expected<void, std::string> set_focus(std::string_view label) override {
    return inner_.set_focus(label);
  }
  std::expected<void, std::string> minimize(std::string_view label) override {
    return inner_.minimize(label);
  }
  std::expected<void, std::string> unminimize(std::string_view label) override {
    return inner_.unminimize(label);
  }
  std::expected<bool, std::string> is_minimized(std::string_view label) override {
    return inner_.is_minimized(label);
  }
  std::expected<bool, std::string> is_maximized(std::string_view label) override {
    return inner_.is_maximized(label);
  }
  std::expected<bool, std::string> is_visible(std::string_view label) override {
    return inner_.is_visible(label);
  }
  std::expected<void, std::string> set_always_on_top(std::string_view label, bool on_top) override {
    return inner_.set_always_on_top(label, on_top);
  }
  std::expected<void, std::string> set_size(std::string_view label,
                                            platform::WindowSize size) override {
    return inner_.set_size(label, size);
  }
  std::expected<void, std::string> set_position(std::string_view label,
                                                PhysicalPosition position) override {
    // A refused move never reaches the inner shell, so the window keeps its position.
    if (refusals > 0) {
      --refusals;
      return std::unexpected(std::string("창을 옮길 수 없습니다"));
    }
    return inner_.set_position(label, position);
  }
  std::expected<PhysicalPosition, std::string> outer_position(std::string_view label) override {
    return inner_.outer_position(label);
  }
  std::expected<PhysicalSize, std::string> inner_size(std::string_view label) override {
    return inner_.inner_size(label);
  }
  std::expected<double, std::string> scale_factor(std::string_view label) override {
    return inner_.scale_factor(label);
  }
  std::expected<std::optional<Monitor>, std::string> current_monitor(
      std::string_view label) override {
    return inner_.current_monitor(label);
  }
  std::expected<std::optional<Monitor>, std::string> primary_monitor() override {
    return inner_.primary_monitor();
  }
  std::expected<std::vector<Monitor>, std::string> available_monitors() override {
    return inner_.available_monitors();
  }
  std::expected<void, std::string> emit(std::string_view event, std::string payload) override {
    return inner_.emit(event, std::move(payload));
  }
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           std::string payload) override {
    return inner_.emit_to(label, event, std::move(payload));
  }
  void post_to_ui(std::move_only_function<void()> task) override {
    inner_.post_to_ui(std::move(task));
  }
  void spawn_async(std::move_only_function<void()> task) override {
    inner_.spawn_async(std::move(task));
  }
  void spawn_blocking(std::move_only_function<void()> task) override {
    inner_.spawn_blocking(std::move(task));
  }
  std::expected<std::filesystem::path, std::string> local_data_dir() override {
    return inner_.local_data_dir();
  }
  int run() override { return inner_.run(); }
  void exit(int code) override { inner_.exit(code); }

 private:
  FakeShell& inner_;
};

// A runtime whose widget window sits on a 1920 x 1040 work area at scale 1.5, expanded at
// (300, 400) with its 570 x 270 physical size.
class WidgetWindowTest : public ::testing::Test {
 protected:
  // The monitor list holds only this screen, with index 0 as primary; the widget starts expanded
  // at (300, 400) with 570 x 270, the expanded size at scale 1.5.
  void SetUp() override {
    screen = monitor_at({{0, 0}, {1920, 1040}}, 1.5);
    shell().set_monitors({screen}, 0);
    shell().update_window(kWidgetWindowLabel, [&](FakeWindow& w) {
      w.monitor = screen;
      w.scale_factor = 1.5;
      w.position = {300, 400};
      w.inner_size = {570, 270};
    });
  }

  FakeShell& shell() { return t.runtime.shell; }
  // Returns a copy of the window's state, so call it again after each command to see changes.
  FakeWindow widget() { return *shell().window(kWidgetWindowLabel); }
  FakeWindow main_window() { return *shell().window(kMainWindowLabel); }

  // Declared before the runtime, which may point to it, so it is destroyed after it.
  std::unique_ptr<MoveRefusingShell> refusing;
  TargetRuntime t;
  Monitor screen;
};

// Collapsing at 1.5 gives 450 x 54 at (1452, 968) and saves (300, 400) to the file; expanding then
// reads that position back.
TEST_F(WidgetWindowTest, CollapsingKeepsTheExpandedPositionAndExpandingReturnsToIt) {
  ASSERT_TRUE(t.runtime.run(protocol::WidgetCollapse{true}));
  EXPECT_TRUE(t.runtime.view().widgetCollapsed);
  EXPECT_EQ(widget().inner_size, (PhysicalSize{450, 54}));
  EXPECT_EQ(widget().position, (PhysicalPosition{1452, 968}));
  EXPECT_EQ(t.runtime.document().widgetPosition, (corvane::Position{300, 400}));
  ASSERT_TRUE(t.runtime.saved_document());
  EXPECT_EQ(t.runtime.saved_document()->widgetPosition, (corvane::Position{300, 400}));

  ASSERT_TRUE(t.runtime.run(protocol::WidgetCollapse{false}));
  EXPECT_FALSE(t.runtime.view().widgetCollapsed);
  EXPECT_EQ(widget().inner_size, (PhysicalSize{570, 270}));
  EXPECT_EQ(widget().position, (PhysicalPosition{300, 400}));
}

// After the first collapse the window is moved by hand; the second collapse returns before reading
// or writing anything, so the move survives and no file call is made.
TEST_F(WidgetWindowTest, CollapsingTwiceDoesNothingTheSecondTime) {
  ASSERT_TRUE(t.runtime.run(protocol::WidgetCollapse{true}));
  shell().update_window(kWidgetWindowLabel, [](FakeWindow& w) { w.position = {5, 5}; });
  t.runtime.files.clear_calls();
  ASSERT_TRUE(t.runtime.run(protocol::WidgetCollapse{true}));
  EXPECT_EQ(widget().position, (PhysicalPosition{5, 5}));
  EXPECT_EQ(t.runtime.document().widgetPosition, (corvane::Position{300, 400}));
  EXPECT_TRUE(t.runtime.files.calls().empty());
}

// With widgetCollapsed forced true and no saved position, expanding goes flush to the corner: 1920
// - 570 = 1350 and 1040 - 270 = 770. Expanding never saves.
TEST_F(WidgetWindowTest, ExpandingWithoutASavedPositionGoesToTheBottomRight) {
  t.runtime.view().widgetCollapsed = true;
  ASSERT_TRUE(t.runtime.run(protocol::WidgetCollapse{false}));
  EXPECT_EQ(widget().position, (PhysicalPosition{1350, 770}));
  EXPECT_EQ(widget().inner_size, (PhysicalSize{570, 270}));
  EXPECT_FALSE(t.runtime.saved_document());
}

// Primary index 1 selects the 1280 x 700 monitor at scale 1: 1280 - 300 - 12 = 968 and 700 - 36 -
// 12 = 652.
TEST_F(WidgetWindowTest, WithoutACurrentMonitorThePrimaryOneIsUsed) {
  const Monitor primary = monitor_at({{0, 0}, {1280, 700}}, 1.0, "HDMI-1");
  shell().set_monitors({screen, primary}, 1);
  shell().update_window(kWidgetWindowLabel, [](FakeWindow& w) { w.monitor.reset(); });
  ASSERT_TRUE(t.runtime.run(protocol::WidgetCollapse{true}));
  EXPECT_EQ(widget().position, (PhysicalPosition{1280 - 300 - 12, 700 - 36 - 12}));
}

// Covers three failure paths that must change nothing: no monitor at all, a window whose reads
// fail, and no shell.
TEST_F(WidgetWindowTest, MissingWindowOrMonitorIsReportedAndNothingChanges) {
  shell().update_window(kWidgetWindowLabel, [](FakeWindow& w) { w.monitor.reset(); });
  shell().set_monitors({}, std::nullopt);
  EXPECT_EQ(error_of(t.runtime.run(protocol::WidgetCollapse{true})), kNoMonitorMessage);
  EXPECT_FALSE(t.runtime.view().widgetCollapsed);
  EXPECT_FALSE(t.runtime.document().widgetPosition);

  shell().set_window_error(kWidgetWindowLabel, "창 상태를 읽을 수 없음");
  EXPECT_EQ(error_of(t.runtime.run(protocol::WidgetCollapse{true})), "창 상태를 읽을 수 없음");

  testing::RuntimeHarness bare;
  bare.state().app = nullptr;
  for (const protocol::Command& command :
       {protocol::Command(protocol::WidgetCollapse{true}), protocol::Command(protocol::Show{}),
        protocol::Command(protocol::Widget{true})}) {
    // WidgetCollapse{true} needs widgetCollapsed false to be a change; Show and Widget need it
    // true so their expanding step reaches the missing-shell check instead of returning early.
    bare.view().widgetCollapsed = !std::holds_alternative<protocol::WidgetCollapse>(command);
    EXPECT_EQ(error_of(bare.run(command)), kWidgetMissingMessage);
  }
  EXPECT_FALSE(bare.view().widget);
  EXPECT_FALSE(t.runtime.saved_document());
}

// Failing directory creation makes save_and_publish fail; its message is both the reply and
// saveStatus. The position is already in the document, but the window was never resized or moved.
TEST_F(WidgetWindowTest, AFailedSaveWhileCollapsingLeavesTheWindowAlone) {
  t.runtime.files.add_fault({.op = platform::testing::FileOp::kCreateDirectories});
  JobReply reply = t.runtime.run(protocol::WidgetCollapse{true});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), t.runtime.view().saveStatus);
  EXPECT_EQ(t.runtime.document().widgetPosition, (corvane::Position{300, 400}));
  EXPECT_EQ(widget().inner_size, (PhysicalSize{570, 270}));
  EXPECT_EQ(widget().position, (PhysicalPosition{300, 400}));
  EXPECT_FALSE(t.runtime.view().widgetCollapsed);
}

TEST_F(WidgetWindowTest, ARefusedMovePutsTheWindowBack) {
  // The wrapper is installed as the runtime's app, so every window call in this test goes through
  // it.
  refusing = std::make_unique<MoveRefusingShell>(shell());
  t.runtime.state().app = refusing.get();
  // Each pass starts from the opposite state and refuses one move; the rollback restores 570 x 270
  // at (300, 400) and leaves widgetCollapsed as it was.
  for (const bool collapsed : {true, false}) {
    SCOPED_TRACE(collapsed);
    t.runtime.view().widgetCollapsed = !collapsed;
    refusing->refusals = 1;
    EXPECT_EQ(error_of(t.runtime.run(protocol::WidgetCollapse{collapsed})),
              "창을 옮길 수 없습니다");
    EXPECT_EQ(t.runtime.view().widgetCollapsed, !collapsed);
    EXPECT_EQ(widget().inner_size, (PhysicalSize{570, 270}));
    EXPECT_EQ(widget().position, (PhysicalPosition{300, 400}));
  }
}

// An earlier status is set so the reset to idle shows; nothing is saved because the widget is
// already expanded.
TEST_F(WidgetWindowTest, EnteringWidgetModeShowsTheWidgetAndHidesTheMainWindow) {
  t.runtime.view().widgetStatus = "전송됨 · Enter 없음";
  const int resets = t.runtime.fakes.micTest->resets();
  ASSERT_TRUE(t.runtime.run(protocol::Widget{true}));
  EXPECT_TRUE(t.runtime.view().widget);
  EXPECT_EQ(t.runtime.view().widgetStatus, kWidgetIdleStatus);
  EXPECT_TRUE(widget().visible);
  EXPECT_FALSE(t.runtime.view().widgetCollapsed);
  EXPECT_FALSE(main_window().visible);
  EXPECT_EQ(t.runtime.fakes.micTest->resets(), resets + 1);
  EXPECT_FALSE(t.runtime.saved_document());
}

// A session makes the mode change refuse, yet enabling has already reset the microphone test once.
TEST_F(WidgetWindowTest, WidgetModeCannotChangeDuringATranscriptionButTheMicTestStillEnds) {
  t.runtime.state().session.emplace();
  const int resets = t.runtime.fakes.micTest->resets();
  EXPECT_EQ(error_of(t.runtime.run(protocol::Widget{true})), kWidgetModeBusyMessage);
  EXPECT_EQ(t.runtime.fakes.micTest->resets(), resets + 1);
  EXPECT_FALSE(t.runtime.view().widget);
  // Leaving does not touch the microphone test.
  EXPECT_EQ(error_of(t.runtime.run(protocol::Widget{false})), kWidgetModeBusyMessage);
  EXPECT_EQ(t.runtime.fakes.micTest->resets(), resets + 1);
}

// The main window is unfocused first so its focusing on leaving can be observed; leaving expands
// back to the saved (300, 400).
TEST_F(WidgetWindowTest, LeavingWidgetModeWhileCollapsedExpandsHidesAndShowsTheMainWindow) {
  ASSERT_TRUE(t.runtime.run(protocol::Widget{true}));
  ASSERT_TRUE(t.runtime.run(protocol::WidgetCollapse{true}));
  shell().update_window(kMainWindowLabel, [](FakeWindow& w) { w.focused = false; });
  ASSERT_TRUE(t.runtime.run(protocol::Widget{false}));
  EXPECT_FALSE(t.runtime.view().widget);
  EXPECT_FALSE(t.runtime.view().widgetCollapsed);
  EXPECT_EQ(widget().position, (PhysicalPosition{300, 400}));
  EXPECT_FALSE(widget().visible);
  EXPECT_TRUE(main_window().visible);
  EXPECT_TRUE(main_window().focused);
}

// The main window is minimized and unfocused to show that Show restores both; the status, slot and
// target set beforehand must survive.
TEST_F(WidgetWindowTest, ShowLeavesWidgetModeAndBringsTheMainWindowBack) {
  ASSERT_TRUE(t.runtime.run(protocol::Widget{true}));
  ASSERT_TRUE(t.runtime.run(protocol::WidgetCollapse{true}));
  shell().update_window(kMainWindowLabel, [](FakeWindow& w) {
    w.minimized = true;
    w.focused = false;
  });
  t.runtime.view().widgetStatus = "전송됨 · Enter 없음";
  t.runtime.view().widgetSlot = 2;
  t.runtime.view().widgetTarget = "채팅 창";
  ASSERT_TRUE(t.runtime.run(protocol::Show{}));
  EXPECT_FALSE(t.runtime.view().widget);
  EXPECT_FALSE(t.runtime.view().widgetCollapsed);
  EXPECT_FALSE(widget().visible);
  EXPECT_FALSE(main_window().minimized);
  EXPECT_TRUE(main_window().visible);
  EXPECT_TRUE(main_window().focused);
  EXPECT_EQ(t.runtime.view().widgetStatus, "전송됨 · Enter 없음");
  EXPECT_EQ(t.runtime.view().widgetSlot, 2);
  EXPECT_EQ(t.runtime.view().widgetTarget, "채팅 창");
}

TEST_F(WidgetWindowTest, ShowWidgetWindowShowsWhenForcedOrInWidgetMode) {
  struct Case {
    bool widget_mode;
    bool force;
    bool visible;
  };
  for (const Case c : {Case{false, false, false}, Case{false, true, true}, Case{true, false, true},
                       Case{true, true, true}}) {
    // Each case first sets the opposite visibility, so every expectation proves a change.
    SCOPED_TRACE(::testing::PrintToString(std::pair(c.widget_mode, c.force)));
    shell().update_window(kWidgetWindowLabel, [&](FakeWindow& w) { w.visible = !c.visible; });
    show_widget_window(c.widget_mode, &shell(), c.force);
    EXPECT_EQ(widget().visible, c.visible);
  }
  // Errors and a missing shell are dropped.
  shell().set_window_error(kWidgetWindowLabel, "닫힘");
  // Neither call returns anything to check; the test only needs them to return.
  show_widget_window(true, &shell(), true);
  show_widget_window(true, nullptr, true);
}

// The first save records the expanded window; while collapsed, a hand-moved window is ignored; an
// expanded window whose read fails returns the error as the reply.
TEST_F(WidgetWindowTest, SaveWidgetPositionRecordsTheExpandedPositionOnly) {
  ASSERT_TRUE(t.runtime.run(protocol::SaveWidgetPosition{}));
  EXPECT_EQ(t.runtime.document().widgetPosition, (corvane::Position{300, 400}));
  ASSERT_TRUE(t.runtime.saved_document());

  ASSERT_TRUE(t.runtime.run(protocol::WidgetCollapse{true}));
  shell().update_window(kWidgetWindowLabel, [](FakeWindow& w) { w.position = {1, 2}; });
  ASSERT_TRUE(t.runtime.run(protocol::SaveWidgetPosition{}));
  EXPECT_EQ(t.runtime.document().widgetPosition, (corvane::Position{300, 400}));

  // widgetCollapsed is cleared by hand so the failing position read is attempted.
  t.runtime.view().widgetCollapsed = false;
  shell().set_window_error(kWidgetWindowLabel, "위치를 읽을 수 없음");
  EXPECT_EQ(error_of(t.runtime.run(protocol::SaveWidgetPosition{})), "위치를 읽을 수 없음");
}

// --- The widget's target ---

TEST(WidgetTargetTest, OnlyRegisteredSlotsOrTheFocusedFieldCanBeChosenWhileIdle) {
  // Only slot 2 has a locator. Slot 3 is refused as unbound and 6 by slot validation, leaving the
  // old target; an accepted slot clears the target and resets the status; a session blocks every
  // choice, slot 0 included.
  TargetRuntime t;
  t.runtime.document().slots[1].locator = testing::sample_locator();
  t.runtime.view().widgetTarget = "이전 대상";
  t.runtime.view().widgetStatus = "전송됨 · Enter 없음";
  EXPECT_EQ(error_of(t.runtime.run(protocol::WidgetTarget{3})), kWidgetSlotUnboundMessage);
  EXPECT_EQ(error_of(t.runtime.run(protocol::WidgetTarget{6})), "슬롯은 1~5 사이여야 합니다.");
  EXPECT_EQ(t.runtime.view().widgetTarget, "이전 대상");

  ASSERT_TRUE(t.runtime.run(protocol::WidgetTarget{2}));
  EXPECT_EQ(t.runtime.view().widgetSlot, 2);
  EXPECT_EQ(t.runtime.view().widgetTarget, "");
  EXPECT_EQ(t.runtime.view().widgetStatus, kWidgetIdleStatus);
  ASSERT_TRUE(t.runtime.run(protocol::WidgetTarget{0}));
  EXPECT_EQ(t.runtime.view().widgetSlot, 0);

  t.runtime.state().session.emplace();
  EXPECT_EQ(error_of(t.runtime.run(protocol::WidgetTarget{2})), kWidgetTargetBusyMessage);
  EXPECT_EQ(error_of(t.runtime.run(protocol::WidgetTarget{0})), kWidgetTargetBusyMessage);
  EXPECT_EQ(t.runtime.view().widgetSlot, 0);
  EXPECT_FALSE(t.runtime.saved_document());
}

// --- Widget recordings: the refusals before the recording starts ---

TEST(WidgetRecordTest, RefusalsComeBeforeAnyTargetWork) {
  struct Case {
    const char* name;
    std::function<void(TargetRuntime&)> arrange;
    std::string expected;
  };
  const Case cases[] = {
      {"transcription running", [](TargetRuntime& t) { t.runtime.state().session.emplace(); },
       std::string(kWidgetTranscribingMessage)},
      {"delivery pending",
       [](TargetRuntime& t) {
         t.runtime.document().delivery = corvane::Delivery{
             .id = 3, .slot = 1, .textRevision = 1, .bindingRevision = 0, .status = "확인 필요"};
       },
       std::string(kWidgetDeliveryPendingMessage)},
      {"current text unsaved", [](TargetRuntime& t) { t.runtime.view().dirtyDrafts = {"current"}; },
       std::string(kWidgetDraftMessage)},
  };
  // Each refusal is tried with the focused field (slot 0) and with bound slot 2; none may check a
  // slot, make a second target table or open a microphone.
  for (const std::uint8_t slot : {0, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", slot " + std::to_string(slot));
      TargetRuntime t;
      t.bind(2);
      t.runtime.view().widgetSlot = slot;
      t.runtime.view().widget = true;
      c.arrange(t);
      EXPECT_EQ(error_of(t.runtime.run(protocol::WidgetRecord{})), c.expected);
      EXPECT_TRUE(t.slots->checkCalls.empty());
      EXPECT_EQ(t.runtime.fakes.targets->made().size(), 1u);  // only the slot table
      EXPECT_EQ(t.runtime.view().widgetStatus, "실패 · 작업 창 확인");
      EXPECT_TRUE(t.runtime.fakes.microphones->calls().empty());
    }
  }
}

TEST(WidgetRecordTest, AFocusedFieldThatCannotBeRegisteredStartsNothing) {
  TargetRuntime t;
  const std::string own_window = "등록할 앱의 입력칸을 클릭한 뒤 등록 단축키를 누르세요.";
  // An earlier table with a bound field becomes currentFieldEngine, then the next table is primed
  // to refuse registration with a message.
  auto earlier = t.runtime.fakes.targets->prepare_next();
  earlier->bindings[0] = sample_binding("이전 입력칸");
  t.runtime.state().currentFieldEngine = *t.runtime.fakes.targets->init_ui_automation();
  auto fresh = t.runtime.fakes.targets->prepare_next();
  fresh->registrations.push_back(std::unexpected(own_window));

  EXPECT_EQ(error_of(t.runtime.run(protocol::WidgetRecord{})), own_window);
  // The fresh table was asked once, for index 0.
  EXPECT_EQ(fresh->registerCalls, std::vector<std::size_t>{0});
  // The earlier field's table is still the one kept.
  ASSERT_TRUE(t.runtime.state().currentFieldEngine);
  EXPECT_EQ(t.runtime.state().currentFieldEngine->binding(0)->label, "이전 입력칸");
  EXPECT_FALSE(t.runtime.state().session);
  EXPECT_TRUE(t.runtime.fakes.microphones->calls().empty());
}

TEST(WidgetRecordTest, AFreshTableThatCannotBeMadeEndsTheRequestWithItsMessage) {
  TargetRuntime t;
  // initFailure makes init_ui_automation fail; its message becomes the reply and no table is kept.
  t.runtime.fakes.targets->initFailure = "UI Automation 초기화 실패";
  EXPECT_EQ(error_of(t.runtime.run(protocol::WidgetRecord{})), "UI Automation 초기화 실패");
  EXPECT_FALSE(t.runtime.state().currentFieldEngine);
}

TEST(WidgetRecordTest, ASlotTargetIsCheckedFirstAndItsRefusalEndsTheRequest) {
  TargetRuntime t;
  // Slot 3 has a locator but no binding in this run, so the check tries once to find the field
  // again and fails; the slot turns yellow in the view.
  t.runtime.view().widgetSlot = 3;
  t.runtime.document().slots[2].locator = testing::sample_locator();
  // Not bound in this run and not found again.
  EXPECT_EQ(error_of(t.runtime.run(protocol::WidgetRecord{})),
            testing::FakeTargetTable::kFieldNotFoundMessage);
  EXPECT_EQ(t.runtime.view().targets[2].color, "yellow");
  EXPECT_EQ(t.slots->refindCalls.size(), 1u);
  EXPECT_TRUE(t.runtime.fakes.microphones->calls().empty());
}

// --- Widget recordings from start to automatic delivery ---

// A runtime that can record with the local model and answer as the transcription worker.
class WidgetRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A file of the model's exact size counts as installed; nothing reads it.
    const std::filesystem::path folder = t.runtime.state().modelsDir;
    std::filesystem::create_directories(folder);
    for (const models::ModelSpec& spec : models::builtin_models()) {
      if (spec.id == t.runtime.document().settings.model) {
        const auto path = models::model_file_path(folder, spec.id);
        std::ofstream(path, std::ios::binary).close();
        // resize_file gives the file the model's byte count without writing any content.
        std::filesystem::resize_file(path, spec.bytes);
      }
    }
    // Widget mode is on for every recording test.
    t.runtime.view().widget = true;
  }

  // Presses the widget's record button: starts a recording whose capture yields one second.
  JobReply start() {
    testing::FakeCaptureScript script;
    // A single chunk of 16000 samples, each 0.25.
    script.chunks = {std::vector<float>(16000, 0.25F)};
    t.runtime.fakes.microphones->push_open(std::move(script));
    return t.runtime.run(protocol::WidgetRecord{});
  }

  // Presses it again and answers the transcription job with `text`.
  void stop_and_transcribe(std::string text) {
    // The second press stops the capture, which queues one TranscribeJob.
    JobReply stopped = t.runtime.run(protocol::WidgetRecord{});
    ASSERT_TRUE(stopped) << stopped.error();
    auto job = t.runtime.jobs.try_receive();
    ASSERT_TRUE(job);
    const auto& transcribe = std::get<TranscribeJob>(*job);
    // The reply carries the job's id and a text; apply_worker_events then applies it to the
    // runtime state.
    ASSERT_TRUE(t.runtime.results.try_send(
        TranscribedEvent{.result = std::move(text), .jobId = transcribe.jobId, .elapsedMs = 800}));
    apply_worker_events(t.runtime.state());
  }

  TargetRuntime t;
};

TEST_F(WidgetRecordingTest, ASlotRecordingChecksTheSlotAndTypesTheResultIntoIt) {
  // Slot 3 is bound with binding revision 6; the slot check must ask index 2, and the AutoDelivery
  // must carry slot 3, revision 6 and the generation read before the press.
  t.bind(3, sample_binding("편집기 · 본문"));
  t.runtime.document().slots[2].bindingRevision = 6;
  t.runtime.view().widgetSlot = 3;
  const std::uint64_t generation = t.runtime.bridge.generation->load();

  JobReply started = start();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(t.slots->checkCalls, std::vector<std::size_t>{2});
  EXPECT_EQ(t.runtime.view().widgetTarget, "편집기 · 본문");
  EXPECT_EQ(t.runtime.view().widgetStatus, kWidgetRecordingStatus);
  ASSERT_TRUE(t.runtime.state().session);
  ASSERT_TRUE(t.runtime.state().session->autoDelivery);
  const AutoDelivery& planned = *t.runtime.state().session->autoDelivery;
  EXPECT_EQ(planned.slot, 3);
  EXPECT_EQ(planned.bindingRevision, 6u);
  EXPECT_EQ(planned.generation, generation);
  EXPECT_TRUE(t.runtime.shell.window(kWidgetWindowLabel)->visible);

  // After transcription the text is typed into index 2, kept as the current text and logged in
  // history as accepted, and the saved file matches the document.
  stop_and_transcribe("받아쓴 문장");
  ASSERT_EQ(t.slots->deliverCalls.size(), 1u);
  EXPECT_EQ(t.slots->deliverCalls[0].index, 2u);
  EXPECT_EQ(t.slots->deliverCalls[0].text, "받아쓴 문장");
  EXPECT_EQ(t.runtime.view().widgetStatus, kAutoSentWidgetStatus);
  EXPECT_EQ(t.runtime.view().activity, "대기");
  EXPECT_EQ(t.runtime.view().message, delivered_message(3));
  const corvane::Document& document = t.runtime.document();
  EXPECT_EQ(document.current.edited, "받아쓴 문장");
  ASSERT_FALSE(document.history.empty());
  EXPECT_EQ(document.history.back().status, kSlotDeliveryAccepted);
  EXPECT_EQ(*t.runtime.saved_document(), document);
}

TEST_F(WidgetRecordingTest, ACurrentFieldRecordingTypesIntoTheFieldFocusedAtTheStart) {
  // The focused field is registered in a fresh table at index 0, and the plan uses slot 0 with
  // revision 0.
  auto field = t.runtime.fakes.targets->prepare_next();
  field->registrations.push_back(sample_binding("메모장 · 본문"));
  ASSERT_TRUE(start());
  EXPECT_EQ(field->registerCalls, std::vector<std::size_t>{0});
  EXPECT_EQ(t.runtime.view().widgetTarget, "메모장 · 본문");
  ASSERT_TRUE(t.runtime.state().currentFieldEngine);
  EXPECT_EQ(t.runtime.state().session->autoDelivery->slot, 0);
  EXPECT_EQ(t.runtime.state().session->autoDelivery->bindingRevision, 0u);

  stop_and_transcribe("현재 칸에 넣을 글");
  // Delivery goes to the fresh table only, which is then released; the history entry has no target
  // and no delivery stays pending.
  ASSERT_EQ(field->deliverCalls.size(), 1u);
  EXPECT_EQ(field->deliverCalls[0].text, "현재 칸에 넣을 글");
  EXPECT_TRUE(t.slots->deliverCalls.empty());
  EXPECT_FALSE(t.runtime.state().currentFieldEngine);
  EXPECT_EQ(t.runtime.view().widgetStatus, kAutoSentWidgetStatus);
  // The target stays named after the recording.
  EXPECT_EQ(t.runtime.view().widgetTarget, "메모장 · 본문");
  const corvane::HistoryEntry& entry = t.runtime.document().history.back();
  EXPECT_EQ(entry.status, kFieldDeliveryAccepted);
  EXPECT_FALSE(entry.target);
  EXPECT_FALSE(t.runtime.document().delivery);
}

TEST_F(WidgetRecordingTest, ASlotRegisteredAgainDuringTheRecordingIsNotTypedInto) {
  // Sending Capture{3} during the recording rebinds slot 3 and raises the generation, so after
  // transcription the text is held in the current text instead of being typed.
  t.bind(3);
  t.runtime.view().widgetSlot = 3;
  ASSERT_TRUE(start());
  // The capture shortcut for slot 3 while recording: queued through the Bridge, which raises
  // the generation counter.
  t.slots->registrations.push_back(sample_binding("다른 창 · 입력"));
  ASSERT_TRUE(t.runtime.send(protocol::Capture{3}));

  stop_and_transcribe("보류될 글");
  EXPECT_TRUE(t.slots->deliverCalls.empty());
  EXPECT_EQ(t.runtime.view().widgetStatus, kAutoHeldWidgetStatus);
  EXPECT_EQ(t.runtime.view().message, kAutoHeldChangedMessage);
  EXPECT_EQ(t.runtime.document().current.edited, "보류될 글");
}

TEST_F(WidgetRecordingTest, TheSameButtonStopsTheRecordingItStarted) {
  // The second press stops the capture while the session stays open for transcription; no further
  // target table is made, leaving two in all: the slot table and the first press's fresh one.
  t.runtime.fakes.targets->prepare_next()->registrations.push_back(sample_binding());
  ASSERT_TRUE(start());
  ASSERT_TRUE(t.runtime.state().activeCapture);
  ASSERT_TRUE(t.runtime.run(protocol::WidgetRecord{}));
  EXPECT_FALSE(t.runtime.state().activeCapture);
  EXPECT_TRUE(t.runtime.state().session);
  // Only the first press looked for a target.
  EXPECT_EQ(t.runtime.fakes.targets->made().size(), 2u);
}

}  // namespace
}  // namespace sayloom::runtime
