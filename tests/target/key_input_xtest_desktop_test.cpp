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
  EXPECT_EQ(keys->send(events, *window, {}).value_or(0), events.size());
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
  EXPECT_EQ(keys->send(events, *window, {}).value_or(0), events.size());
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
  EXPECT_EQ(keys->send(events, *window, {}).value_or(0), events.size());
  EXPECT_TRUE(wait_until([&] { return focused_text() == "abc"; })) << focused_text();
}

// The first `count` code points of `text`.
std::string first_characters(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (; i < text.size() && count > 0; --count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
      ++i;
    }
  }
  return text.substr(0, i);
}

// Between batches the keyboard's state is asked for the user's keys alone: our own keys are all
// up by then, so the held-key question never stops a send that meets no user key.
TEST_F(KeyInputXTestDesktopTest, TheHeldKeyQuestionBetweenBatchesNeverSeesOurOwnKeys) {
  auto app = start_app("single");
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text += i % 2 ? "가" : "a";
  }
  auto events = target::build_typing_events(text);
  auto window = automation->foreground_window();
  ASSERT_TRUE(window.has_value());
  int asked = 0;
  bool held = false;
  auto stop = [&] {
    ++asked;
    held = held || automation->key_held();
    return held;
  };
  EXPECT_EQ(keys->send(events, *window, stop).value_or(0), events.size());
  EXPECT_FALSE(held);
  EXPECT_GT(asked, 1);
  EXPECT_TRUE(wait_until([&] { return focused_text() == text; })) << focused_text();
}

// A send that is told to stop ends before the next batch, with the batches before it typed and
// counted; told before the first batch it sends nothing and says so.
TEST_F(KeyInputXTestDesktopTest, StopsBeforeTheBatchItIsToldTo) {
  auto app = start_app("single");
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text += "하";
  }
  auto events = target::build_typing_events(text);
  auto window = automation->foreground_window();
  ASSERT_TRUE(window.has_value());

  int asked = 0;
  auto before_first = [&] { return ++asked == 1; };
  EXPECT_FALSE(keys->send(events, *window, before_first).has_value());

  asked = 0;
  auto before_third = [&] { return ++asked == 3; };
  auto accepted = keys->send(events, *window, before_third);
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  EXPECT_GT(*accepted, 0u);
  EXPECT_LT(*accepted, events.size());
  EXPECT_EQ(*accepted % 2, 0u);
  std::string typed = first_characters(text, *accepted / 2);
  EXPECT_TRUE(wait_until([&] { return focused_text() == typed; }))
      << focused_text() << " / " << typed;
  EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace sayloom::target_test
