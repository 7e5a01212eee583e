/*
 * Tests parse_shortcut on accepted and refused texts, checks that id() stays the same for every
 * spelling of one combination, and checks that shortcut_text produces a canonical text that parses
 * back to an equal key.
 */
#include "platform/shortcut_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sayloom::platform {
namespace {

TEST(ShortcutKeyTest, ParsesTheDefaultKeysAndThePageForms) {
  struct Case {
    const char* text;
    uint8_t modifiers;
    uint16_t usage;
  };
  // The cases cover every token form: bare letters and digits, Key/Digit/Numpad names, both F-key
  // ranges, named keys with their aliases, lower case, spaces around parts, and a key with no
  // modifiers.
  const std::vector<Case> cases = {
      {"Control+Alt+Space", kModControl | kModAlt, 0x2C},
      {"Control+Alt+P", kModControl | kModAlt, 0x13},
      {"Control+Alt+C", kModControl | kModAlt, 0x06},
      {"Control+Alt+O", kModControl | kModAlt, 0x12},
      {"Control+Alt+Shift+Digit1", kModControl | kModAlt | kModShift, 0x1E},
      {"Control+Alt+Digit5", kModControl | kModAlt, 0x22},
      {"Control+Alt+Digit0", kModControl | kModAlt, 0x27},
      {"Super+KeyK", kModSuper, 0x0E},
      {"Control+F1", kModControl, 0x3A},
      {"Alt+F12", kModAlt, 0x45},
      {"Alt+F13", kModAlt, 0x68},
      {"Alt+F24", kModAlt, 0x73},
      {"Control+ArrowUp", kModControl, 0x52},
      {"Control+Up", kModControl, 0x52},
      {"Control+Slash", kModControl, 0x38},
      {"Control+Backquote", kModControl, 0x35},
      {"Control+Numpad7", kModControl, 0x5F},
      {"Control+Numpad0", kModControl, 0x62},
      {"Shift+K", kModShift, 0x0E},
      {"control+alt+k", kModControl | kModAlt, 0x0E},
      {"Ctrl+Shift+Enter", kModControl | kModShift, 0x28},
      {" Control + Alt + Space ", kModControl | kModAlt, 0x2C},
      {"F5", 0, 0x3E},
  };
  for (const Case& c : cases) {
    auto key = parse_shortcut(c.text);
    ASSERT_TRUE(key) << c.text << ": " << key.error();
    EXPECT_EQ(key->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(key->usage, c.usage) << c.text;
  }
}

TEST(ShortcutKeyTest, RefusesTextsThatAreNotOneKeyWithModifiers) {
  // Each text breaks one rule: no key, an empty part, an unknown name, two keys, a repeated
  // modifier, a modifier after the key, an F-number out of range or with a leading zero, or a
  // malformed Key/Digit name.
  for (const char* text :
       {"", "Control", "Control+Alt", "Control++P", "Control+Alt+", "+P", "Control+Hyper+P",
        "Control+P+Q", "Control+Control+P", "P+Control", "Control+F0", "Control+F25", "Control+F01",
        "Control+KeyAA", "Control+Digit", "Control+Digit10", "Control+é", "Control+Alt+Spacebar"}) {
    EXPECT_FALSE(parse_shortcut(text)) << '"' << text << '"';
  }
}

TEST(ShortcutKeyTest, GivesOneIdPerKeyCombinationHoweverItIsWritten) {
  const auto a = parse_shortcut("Control+Alt+P");
  const auto b = parse_shortcut("Alt+Control+KeyP");
  const auto c = parse_shortcut("ctrl+alt+p");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->id(), b->id());
  EXPECT_EQ(a->id(), c->id());
  // Adding Shift changes the modifier bits. Digit1 (0x1E) and Numpad1 (0x59) are different usages,
  // so their ids differ as well.
  const auto d = parse_shortcut("Control+Alt+Shift+P");
  const auto e = parse_shortcut("Control+Alt+Digit1");
  const auto f = parse_shortcut("Control+Alt+Numpad1");
  ASSERT_TRUE(d && e && f);
  EXPECT_NE(a->id(), d->id());
  EXPECT_NE(e->id(), f->id());
  // The id is part of what the program relies on between runs: it must not drift.
  EXPECT_EQ(a->id(), (uint32_t(kModControl | kModAlt) << 16) | 0x13u);
}

// Parses each text, writes it back with shortcut_text and parses the result again; both parses
// must give equal keys.
TEST(ShortcutKeyTest, WritesTheCanonicalText) {
  for (const char* text : {"Alt+Shift+Control+KeyA", "Control+Alt+Shift+Super+Digit3",
                           "Control+ArrowLeft", "Super+F20", "Control+Alt+Space"}) {
    auto key = parse_shortcut(text);
    ASSERT_TRUE(key) << text;
    auto again = parse_shortcut(shortcut_text(*key));
    ASSERT_TRUE(again) << shortcut_text(*key);
    EXPECT_EQ(*again, *key);
  }
  EXPECT_EQ(shortcut_text(*parse_shortcut("Alt+Shift+Control+a")), "Control+Alt+Shift+KeyA");
  // "Up" is an alias, so the text written uses the canonical name "ArrowUp".
  EXPECT_EQ(shortcut_text(*parse_shortcut("Control+Up")), "Control+ArrowUp");
}

}  // namespace
}  // namespace sayloom::platform
