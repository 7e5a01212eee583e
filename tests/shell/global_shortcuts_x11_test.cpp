// System-wide shortcuts on the real X server: keys typed with xdotool (XTest), and a second
// X client holding a key.

#include "platform/linux/global_shortcuts_x11.h"

// gtest before Xlib, whose macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "shell_test_support.h"

namespace sayloom::shell_test {
namespace {

using platform::GlobalShortcutsX11;
using platform::KeyState;
using platform::parse_shortcut;
using platform::ShortcutKey;
using platform::UiThread;

// Types keys with xdotool on another thread while this one runs the loop that sees them.
void xdotool(const std::string& args) {
  // status is written by the runner thread and read only after join, which orders the write before
  // the read.
  std::atomic<bool> done{false};
  int status = -1;
  std::thread runner([&] {
    status = std::system(("xdotool " + args).c_str());
    done = true;
  });
  // The wait gives up after ten seconds, but join below still waits for xdotool to end.
  EXPECT_TRUE(pump_until([&] { return done.load(); }, std::chrono::seconds(10)));
  runner.join();
  // std::system returns 0 only when xdotool ran and exited with status 0.
  EXPECT_EQ(status, 0) << "xdotool " << args;
}

class GlobalShortcutsX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // gtk_init_check fails without a display, and the assertion ends SetUp.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    ui_ = std::make_shared<UiThread>();
    auto shortcuts = GlobalShortcutsX11::create(ui_);
    ASSERT_TRUE(shortcuts) << shortcuts.error();
    shortcuts_ = std::move(*shortcuts);
    // The handler appends every report in arrival order; the tests compare seen_ with the ids and
    // states they expect.
    shortcuts_->set_handler([this](uint32_t id, KeyState state) { seen_.emplace_back(id, state); });
  }
  void TearDown() override {
    // The shortcuts go first, then 20 ms of pumping lets pending main-loop events run out before
    // the next test starts.
    shortcuts_.reset();
    pump_for(std::chrono::milliseconds(20));
  }

  ShortcutKey key(const char* text) {
    auto parsed = parse_shortcut(text);
    EXPECT_TRUE(parsed) << text;
    // A text that does not parse fails the test and yields a default ShortcutKey.
    return parsed.value_or(ShortcutKey{});
  }

  std::shared_ptr<UiThread> ui_;
  std::unique_ptr<GlobalShortcutsX11> shortcuts_;
  std::vector<std::pair<uint32_t, KeyState>> seen_;
};

TEST_F(GlobalShortcutsX11Test, ReportsPressAndReleaseOfARegisteredKeyOnce) {
  const ShortcutKey capture = key("Control+Alt+Shift+Digit1");
  ASSERT_TRUE(shortcuts_->register_key(capture));
  EXPECT_TRUE(shortcuts_->is_registered(capture));

  // keydown leaves all four keys down, so the press is reported before any release.
  xdotool("keydown ctrl+alt+shift+1");
  ASSERT_TRUE(pump_until([&] { return seen_.size() == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(seen_[0], std::make_pair(capture.id(), KeyState::Pressed));
  // A held key repeats its press: no second press is reported.
  xdotool("keydown 1");
  pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(seen_.size(), 1u);
  // Only letting go of 1 releases the shortcut; the modifiers are still down.
  xdotool("keyup 1");
  ASSERT_TRUE(pump_until([&] { return seen_.size() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(seen_[1], std::make_pair(capture.id(), KeyState::Released));
  // Lets go of the modifiers so later keys are typed without them.
  xdotool("keyup ctrl+alt+shift");

  // Caps Lock and Num Lock do not disable the key.
  xdotool("key Num_Lock");
  xdotool("key ctrl+alt+shift+1");
  xdotool("key Num_Lock");
  // key sends a press and a release, so this one shortcut adds reports 2 and 3.
  ASSERT_TRUE(pump_until([&] { return seen_.size() == 4; }, std::chrono::seconds(5)));
  EXPECT_EQ(seen_[2].second, KeyState::Pressed);
  EXPECT_EQ(seen_[3].second, KeyState::Released);
}

TEST_F(GlobalShortcutsX11Test, KeysAreTakenAndGivenBackOneAtATime) {
  const ShortcutKey record = key("Control+Alt+Space");
  const ShortcutKey show = key("Control+Alt+O");
  ASSERT_TRUE(shortcuts_->register_key(record));
  ASSERT_TRUE(shortcuts_->register_key(show));
  // Registering a key that is already registered fails.
  EXPECT_FALSE(shortcuts_->register_key(record)) << "registered twice";

  ASSERT_TRUE(shortcuts_->unregister_key(record));
  EXPECT_FALSE(shortcuts_->is_registered(record));
  EXPECT_FALSE(shortcuts_->unregister_key(record)) << "released twice";
  // Only the show key is still registered, so its press and release must be the only two reports.
  xdotool("key ctrl+alt+space");
  xdotool("key ctrl+alt+o");
  ASSERT_TRUE(pump_until([&] { return seen_.size() == 2; }, std::chrono::seconds(5)));
  // A further 100 ms to catch a late report from the unregistered record key.
  pump_for(std::chrono::milliseconds(100));
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].first, show.id());
  EXPECT_EQ(seen_[1].first, show.id());
  // Another modifier set is another key.
  xdotool("key ctrl+alt+shift+o");
  pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(seen_.size(), 2u);
}

TEST_F(GlobalShortcutsX11Test, KeyHeldByAnotherProgramIsACleanFailure) {
  const ShortcutKey wanted = key("Control+Alt+P");
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  // Keycode for p on the second connection; the grab on its root window uses Control and Mod1, the
  // mask for Control+Alt+P.
  const KeyCode code = XKeysymToKeycode(other, XK_p);
  XGrabKey(other, code, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  // XSync makes the server apply the grab before register_key tries the same combination.
  XSync(other, False);

  auto refused = shortcuts_->register_key(wanted);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("another program"), std::string::npos) << refused.error();
  EXPECT_FALSE(shortcuts_->is_registered(wanted));
  // Nothing of the failed attempt stays behind: other keys work, and once the other program
  // lets go the key can be had.
  ASSERT_TRUE(shortcuts_->register_key(key("Control+Alt+C")));
  // After the other connection lets go and syncs, the same register_key must succeed.
  XUngrabKey(other, code, ControlMask | Mod1Mask, DefaultRootWindow(other));
  XSync(other, False);
  EXPECT_TRUE(shortcuts_->register_key(wanted));
  XCloseDisplay(other);
}

TEST_F(GlobalShortcutsX11Test, IsUsedFromAnotherThread) {
  const ShortcutKey deliver = key("Control+Alt+Digit3");
  std::atomic<bool> done{false};
  std::expected<void, std::string> registered;
  std::thread worker([&] {
    registered = shortcuts_->register_key(deliver);
    done = true;
  });
  // pump_until uses its 20-second default here, and the main loop keeps running while the worker's
  // register_key is in progress.
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(registered) << registered.error();
  xdotool("key ctrl+alt+3");
  // Waits for both press and release, though only the press is checked.
  ASSERT_TRUE(pump_until([&] { return seen_.size() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(seen_[0], std::make_pair(deliver.id(), KeyState::Pressed));
}

}  // namespace
}  // namespace sayloom::shell_test
