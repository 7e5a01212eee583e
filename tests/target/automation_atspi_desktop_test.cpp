// AutomationAtspi against the GTK test program.

#include <glib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "desktop_fixture.h"
#include "platform/linux/x11_test_support.h"

namespace sayloom::target_test {
namespace {

using platform::control_type::kDocument;
using platform::control_type::kEdit;

class AutomationAtspiDesktopTest : public DesktopTest {};

TEST_F(AutomationAtspiDesktopTest, ReadsTheFocusedFieldsProperties) {
  struct Case {
    std::string field;
    std::string name;
    std::int32_t kind;
    bool password;
    std::optional<bool> read_only;
  };
  const Case cases[] = {
      {"single", "한 줄 입력", kEdit, false, false},
      {"multi", "여러 줄 입력", kDocument, false, false},
      {"password", "비밀번호", kEdit, true, false},
      {"readonly", "읽기 전용", kEdit, false, true},
  };
  auto app = start_app("single");
  for (const Case& c : cases) {
    ASSERT_EQ(app->command("focus " + c.field), "ok");
    ASSERT_TRUE(wait_until([&] {
      auto focused = automation->focused_element();
      return focused && automation->automation_id(**focused) == c.field;
    })) << c.field;
    auto element = std::move(*automation->focused_element());
    EXPECT_EQ(automation->name(*element), c.name) << c.field;
    EXPECT_EQ(automation->control_type(*element), c.kind) << c.field;
    EXPECT_EQ(automation->is_password(*element), c.password) << c.field;
    EXPECT_EQ(automation->is_enabled(*element), true) << c.field;
    EXPECT_EQ(automation->is_keyboard_focusable(*element), true) << c.field;
    EXPECT_EQ(automation->value_read_only(*element).value(), c.read_only) << c.field;
    EXPECT_EQ(automation->class_name(*element), "gtk") << c.field;
    EXPECT_EQ(automation->process_id(*element), static_cast<platform::ProcessId>(app->pid()));
    auto rect = automation->bounding_rect(*element);
    ASSERT_TRUE(rect.has_value()) << c.field;
    EXPECT_GT(rect->right, rect->left) << c.field;
  }
}

// In the program the GTK main loop runs the default main context on the UI thread while the
// runtime worker reads other programs' fields. libatspi attaches its connection to each program
// to the default context; the UI thread must not take the worker's answers off that connection
// (the worker's read then runs into its time-out and a field that is there reads as gone).
TEST_F(AutomationAtspiDesktopTest, ReadsHoldWhileAnotherThreadRunsTheDefaultMainContext) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread ui([loop] { g_main_loop_run(loop); });
  auto app = start_app("single");
  int failures = 0;
  for (int round = 0; round < 150; ++round) {
    auto focused = automation->focused_element();
    if (!focused) {
      ++failures;
      continue;
    }
    if (!automation->is_password(**focused) || !automation->is_enabled(**focused) ||
        !automation->control_type(**focused) || !automation->value_read_only(**focused) ||
        !automation->process_id(**focused) || !automation->caret(**focused)) {
      ++failures;
    }
  }
  g_main_loop_quit(loop);
  ui.join();
  g_main_loop_unref(loop);
  EXPECT_EQ(failures, 0);
}

TEST_F(AutomationAtspiDesktopTest, TellsElementsApartAndKnowsTheirWindow) {
  auto app = start_app("single");
  auto first = std::move(*automation->focused_element());
  auto again = std::move(*automation->focused_element());
  EXPECT_EQ(automation->same_element(*first, *again), true);
  ASSERT_EQ(app->command("focus multi"), "ok");
  ASSERT_TRUE(wait_until([&] {
    auto focused = automation->focused_element();
    return focused && automation->same_element(**focused, *first) == false;
  }));

  // The program's window element maps to the active X window (same process, same title).
  auto windows = automation->top_level_windows();
  ASSERT_TRUE(windows.has_value());
  std::optional<platform::WindowId> found;
  for (auto& window : *windows) {
    if (automation->process_id(*window) == static_cast<platform::ProcessId>(app->pid()) &&
        automation->name(*window) == "Sayloom 입력 시험") {
      found = automation->native_window(*window).value_or(0);
    }
  }
  EXPECT_EQ(found, automation->foreground_window());
  EXPECT_EQ(automation->window_title(*found), "Sayloom 입력 시험");
  EXPECT_EQ(automation->window_process_id(*found), static_cast<platform::ProcessId>(app->pid()));
}

TEST_F(AutomationAtspiDesktopTest, ElementsOfAnEndedProgramNoLongerAnswer) {
  auto app = start_app("single");
  auto element = std::move(*automation->focused_element());
  auto window = automation->foreground_window();
  ASSERT_TRUE(window.has_value());
  app->stop();
  EXPECT_TRUE(wait_until([&] { return !automation->window_exists(*window); }));
  EXPECT_FALSE(automation->process_id(*element).has_value());
  EXPECT_FALSE(automation->window_process_id(*window).has_value());
}

// A program whose accessibility stops answering (stopped, or hung in a long task) costs each
// read one time-out, well within the three seconds an operation has, and is read again as soon
// as it answers.
TEST_F(AutomationAtspiDesktopTest, AStoppedProgramFailsEachReadInTimeAndAnswersWhenItGoesOn) {
  auto app = start_app("single");
  auto element = std::move(*automation->focused_element());
  ASSERT_TRUE(automation->text(*element).has_value());
  ASSERT_EQ(::kill(app->pid(), SIGSTOP), 0);
  struct Read {
    const char* what;
    std::function<bool()> succeeds;
  };
  const Read reads[] = {
      {"process id", [&] { return automation->process_id(*element).has_value(); }},
      {"name", [&] { return automation->name(*element).has_value(); }},
      {"enabled", [&] { return automation->is_enabled(*element).has_value(); }},
      {"text", [&] { return automation->text(*element).has_value(); }},
      {"caret", [&] { return automation->caret(*element).has_value(); }},
      {"focused element", [&] { return automation->focused_element().has_value(); }},
  };
  for (const Read& read : reads) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(read.succeeds()) << read.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << read.what;
  }
  // Looking for a field again among all windows, right after, does not wait for the stopped
  // program a second time: the operation that failed on it keeps the rest of its time.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(automation->top_level_windows().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
  ASSERT_EQ(::kill(app->pid(), SIGCONT), 0);
  EXPECT_TRUE(wait_until([&] { return automation->text(*element).has_value(); }));
  EXPECT_EQ(automation->process_id(*element), static_cast<platform::ProcessId>(app->pid()));
  EXPECT_EQ(automation->name(*element), "한 줄 입력");
  auto windows = automation->top_level_windows();
  ASSERT_TRUE(windows.has_value());
  EXPECT_TRUE(std::ranges::any_of(*windows, [&](const platform::ElementPtr& window) {
    return automation->process_id(*window) == static_cast<platform::ProcessId>(app->pid());
  }));
}

// An operation's limit holds for all its calls together: a program that lets each call run
// into its time-out (here a stopped one) costs the operation its limit, not a time-out per read.
TEST_F(AutomationAtspiDesktopTest, AnOperationsCallsTogetherEndWithItsLimit) {
  auto app = start_app("single");
  auto element = std::move(*automation->focused_element());
  ASSERT_EQ(::kill(app->pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  {
    platform::CallLimit limit(*automation, std::chrono::milliseconds(800));
    EXPECT_FALSE(automation->process_id(*element).has_value());
    EXPECT_FALSE(automation->name(*element).has_value());
    EXPECT_FALSE(automation->text(*element).has_value());
    EXPECT_FALSE(automation->caret(*element).has_value());
    EXPECT_FALSE(automation->set_focus(*element).has_value());
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(1300))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  ASSERT_EQ(::kill(app->pid(), SIGCONT), 0);
  // Once the program runs again and the limit is gone, it answers.
  EXPECT_TRUE(wait_until([&] { return automation->name(*element).has_value(); }));
}

// GTK makes an entry's role password text when its text is masked (a "show password" toggle),
// and back: each operation reads the role again, so that an entry masked after it was registered
// is refused as a password field.
TEST_F(AutomationAtspiDesktopTest, EachOperationReadsTheRoleAgain) {
  auto app = start_app("single");
  auto element = std::move(*automation->focused_element());
  for (bool masked : {false, true, false}) {
    ASSERT_EQ(app->command(masked ? "mask single" : "unmask single"), "ok");
    platform::CallLimit operation(*automation, std::chrono::seconds(3));
    EXPECT_EQ(automation->is_password(*element), masked) << (masked ? "masked" : "shown");
  }
}

// The number of descriptors this process has open.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// A program reached over its own bus leaves nothing of ours open once it has left the desktop:
// the next listing of the applications closes its connection.
TEST_F(AutomationAtspiDesktopTest, AProgramThatLeftKeepsNoConnectionOfOursOpen) {
  ASSERT_TRUE(automation->top_level_windows().has_value());
  const std::size_t before = open_descriptors();
  auto app = start_app("single");
  auto element = std::move(*automation->focused_element());
  ASSERT_TRUE(automation->text(*element).has_value());
  ASSERT_TRUE(automation->top_level_windows().has_value());
  // The test program offers a bus of its own, and the reads above went over it.
  EXPECT_GT(open_descriptors(), before);
  element.reset();
  app->stop();
  // The test program's own pipes go with it.
  app.reset();
  EXPECT_TRUE(wait_until([&] {
    return automation->top_level_windows().has_value() && open_descriptors() == before;
  })) << open_descriptors()
      << " descriptors open, " << before << " before";
}

TEST_F(AutomationAtspiDesktopTest, SeesEveryHeldKey) {
  EXPECT_FALSE(automation->key_held());
  for (const char* key : {"Control_L", "Alt_L", "Shift_R", "Super_L", "1", "space"}) {
    platform::x11_test::HeldKey held(key);
    EXPECT_TRUE(automation->key_held()) << key;
  }
  EXPECT_FALSE(automation->key_held());
}

}  // namespace
}  // namespace sayloom::target_test
