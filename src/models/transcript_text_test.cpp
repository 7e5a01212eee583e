/*
 * Checks is_valid_utf8 against well-formed and malformed byte sequences, and trim_white_space
 * against leading and trailing white space of several kinds.
 */
#include "models/transcript_text.h"

#include <gtest/gtest.h>

namespace sayloom::models {
namespace {

TEST(TranscriptTextTest, AcceptsOnlyWellFormedUtf8) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The last case is built with an explicit length so the string keeps its embedded NUL, which is
  // a valid one-byte character.
  const Case cases[] = {
      {"", true},
      {"안녕하세요", true},
      {"plain ascii", true},
      {"\xF0\x9F\x8E\x99", true},   // U+1F399
      {"\xED\x9F\xBF", true},       // U+D7FF
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xEC\x95", false},          // cut short
      {"\x80", false},              // a lone continuation byte
      {std::string("a\0b", 3), true},
  };
  for (const Case& c : cases) {
    // Streaming the text names the failing case in the message.
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
  }
}

TEST(TranscriptTextTest, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  // Only the ends are trimmed, so inner spaces stay, and U+200B stays because it is not
  // White_Space.
  const std::pair<std::string, std::string> cases[] = {
      {" 안녕 하세요", "안녕 하세요"},  // two segments joined: " 안녕" + " 하세요"
      {"\t\n 회의록 \r\n", "회의록"},
      {"\u3000전각 공백\u3000", "전각 공백"},
      {"\u00A0nbsp\u2029", "nbsp"},
      {"\u200B폭 없는 공백", "\u200B폭 없는 공백"},  // not White_Space
      {"   ", ""},
      {"", ""},
      {"가 나", "가 나"},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(trim_white_space(text), trimmed) << text;
  }
}

}  // namespace
}  // namespace sayloom::models
