// KeyInputXTest against the GTK test program.

#include "desktop_fixture.h"
#include "platform/linux/x11_connection.h"
#include "target/key_events.h"
#include "target/text_rules.h"

// Last: Xlib's macros (Status, None, Bool) would break the headers above.
#include <X11/XKBlib.h>

namespace sayloom::target_test {
namespace {

// The keycodes without any symbol: the ones the typing borrows and must give back.
std::vector<int> spare_keycodes() {
  auto x = platform::X11Connection::open();
  XkbDescPtr desc = XkbGetMap(x->display(), XkbKeySymsMask, XkbUseCoreKbd);
  std::vector<int> spare;
  for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
    if (XkbKeyNumSyms(desc, code) == 0) {
      spare.push_back(code);
    }
  }
  XkbFreeKeyboard(desc, 0, True);
  return spare;
}

class KeyInputXTestDesktopTest : public DesktopTest {
 protected:
  std::string focused_text() {
    auto focused = automation->focused_element();
    return focused ? automation->text(**focused).value_or("<unreadable>") : "<no focus>";
  }
};

TEST_F(KeyInputXTestDesktopTest, TypesManyDistinctCharactersExactlyAndGivesTheKeycodesBack) {
  auto app = start_app("single");
  auto before = spare_keycodes();
  ASSERT_FALSE(before.empty());
  // More distinct characters than there are spare keycodes, so several batches are needed,
  // with repeats across and within batches.
  std::string text;
  for (char32_t c = U'가'; c < U'가' + 60; c += 3) {
    std::string syllable;
    target::append_utf8(syllable, c);
    text += syllable + syllable;
  }
  text += " ✓ é 😀 끝";
  auto events = target::build_typing_events(text);
  auto window = automation->foreground_window();
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(keys->send(events, *window).value_or(0), events.size());
  EXPECT_TRUE(wait_until([&] { return focused_text() == text; })) << focused_text() << "\n" << text;
  EXPECT_EQ(spare_keycodes(), before);
}

TEST_F(KeyInputXTestDesktopTest, TypesALongRunOfOneCharacterExactly) {
  auto app = start_app("single");
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text += "ㅋ";
  }
  text += "하하";
  auto events = target::build_typing_events(text);
  auto window = automation->foreground_window();
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(keys->send(events, *window).value_or(0), events.size());
  EXPECT_TRUE(wait_until([&] { return focused_text() == text; })) << focused_text();
}

TEST_F(KeyInputXTestDesktopTest, ControlCharactersAreNeverFunctionKeys) {
  auto app = start_app("single");
  auto window = automation->foreground_window();
  ASSERT_TRUE(window.has_value());
  // Typed as BackSpace, U+0008 would delete the "a"; as a character the entry ignores it.
  auto events = target::build_typing_events(
      "a\bb\x1b"
      "c");
  EXPECT_EQ(keys->send(events, *window).value_or(0), events.size());
  EXPECT_TRUE(wait_until([&] { return focused_text() == "abc"; })) << focused_text();
}

}  // namespace
}  // namespace sayloom::target_test
