#include "target/key_events.h"

#include <gtest/gtest.h>

namespace sayloom::target {
namespace {

using platform::KeyEvent;
using Key = KeyEvent::Key;

KeyEvent down(char32_t c) {
  return {Key::kCharacter, c, true};
}
KeyEvent up(char32_t c) {
  return {Key::kCharacter, c, false};
}

TEST(KeyEventsTest, TypesOneDownAndOneUpPerCharacterInTextOrder) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<KeyEvent> expected;
  };
  const Case cases[] = {
      {"two Hangul syllables", "안녕", {down(U'안'), up(U'안'), down(U'녕'), up(U'녕')}},
      {"a space between words",
       "가 a",
       {down(U'가'), up(U'가'), down(U' '), up(U' '), down(U'a'), up(U'a')}},
      // The X server takes whole code points: an emoji is one press, not two surrogate halves.
      {"a character outside the BMP",
       "😀x",
       {down(U'\U0001F600'), up(U'\U0001F600'), down(U'x'), up(U'x')}},
      // Control characters other than tab, LF and CR stay characters (never BackSpace/Escape).
      {"a backspace character",
       "a\bb",
       {down(U'a'), up(U'a'), down(U'\b'), up(U'\b'), down(U'b'), up(U'b')}},
      {"an escape character", "\x1b", {down(U'\x1b'), up(U'\x1b')}},
      {"invalid UTF-8", "\xFF", {down(U'\uFFFD'), up(U'\uFFFD')}},
      {"decomposed Hangul jamo",
       "\u1100\u1161",
       {down(U'\u1100'), up(U'\u1100'), down(U'\u1161'), up(U'\u1161')}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_typing_events(c.text), c.expected) << c.name;
  }
}

TEST(KeyEventsTest, PastesWithControlV) {
  const std::vector<KeyEvent> expected = {
      {Key::kControl, 0, true}, {Key::kV, 0, true}, {Key::kV, 0, false}, {Key::kControl, 0, false}};
  EXPECT_EQ(paste_events(), expected);
}

TEST(KeyEventsTest, PastesExactlyTheTextsWithLineBreaksOrTabs) {
  struct Case {
    std::string text;
    bool paste;
  };
  const Case cases[] = {
      {"한 줄", false},       {"첫 줄\n둘째 줄", true},
      {"CR LF\r\n", true},    {"\r", true},
      {"탭\t", true},         {"\v vertical tab", false},
      {"\x1b escape", false}, {"\u2028 separator", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(needs_paste(c.text), c.paste) << c.text;
  }
}

}  // namespace
}  // namespace sayloom::target
