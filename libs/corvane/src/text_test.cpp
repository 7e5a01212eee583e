/*
 * Table-driven tests of the UTF-8 helpers in text.h; each streams the case name or code point into
 * the failure message so a failing row can be found. They pin down which code points count as
 * white space and how many bytes decode_utf8_at consumes for good and bad input. They also check
 * that is_valid_utf8 and decode_utf8 agree with it, that append_utf8 round-trips through
 * decode_utf8, and that trim_white_space removes only well-formed white space at the ends.
 */
#include "corvane/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {
namespace {

// Formats a code point for failure messages with at least four hex digits, so 0x85 prints as
// U+0085 and 0x1F399 as U+1F399. Sixteen bytes leave room for the largest char32_t.
std::string hex(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

TEST(TextTest, WhiteSpaceIsExactlyUnicodesWhiteSpaceProperty) {
  // Each value from the list is_white_space checks, including every member of the 0x2000 to 0x200A
  // range.
  const char32_t members[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                              0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                              0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                              0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : members) {
    EXPECT_TRUE(is_white_space(c)) << hex(c);
  }
  // The neighbours of each member, and characters that look like space but are not White_Space:
  // zero-width space, the Mongolian vowel separator, word joiner and the byte order mark.
  const char32_t others[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,
                             0xA1,   0x167F, 0x1681, 0x180E, 0x1FFF, 0x200B, 0x2027, 0x202A,
                             0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0xFFFD};
  for (char32_t c : others) {
    EXPECT_FALSE(is_white_space(c)) << hex(c);
  }
}

TEST(TextTest, DecodesOneCharacterAndSaysHowManyBytesItTakes) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t at;
    std::optional<char32_t> code_point;
    std::size_t length;
  };
  // A malformed case still reports a length. It is the whole announced length when all
  // continuation bytes are present but the value is refused: for the overlong slash, C0 AF gives
  // 0x2F, which is below the minimum 0x80. It is the count of bytes read so far when a
  // non-continuation byte or the end comes first. It is 1 for a byte that is no lead byte, such as
  // F8 or a lone 80.
  const Case cases[] = {
      {"ascii", "a", 0, U'a', 1},
      {"nul byte", std::string("\0", 1), 0, U'\0', 1},
      {"two bytes", "\u00A0", 0, 0xA0, 2},
      {"three bytes", "가", 0, U'가', 3},
      {"four bytes", "\xF0\x9F\x8E\x99", 0, 0x1F399, 4},
      {"at a later position", "a\u3000b", 1, 0x3000, 3},
      {"smallest of two bytes", "\xC2\x80", 0, 0x80, 2},
      {"smallest of three bytes", "\xE0\xA0\x80", 0, 0x800, 3},
      {"smallest of four bytes", "\xF0\x90\x80\x80", 0, 0x10000, 4},
      {"last before the surrogates", "\xED\x9F\xBF", 0, 0xD7FF, 3},
      {"first after the surrogates", "\xEE\x80\x80", 0, 0xE000, 3},
      {"largest code point", "\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
      {"overlong slash", "\xC0\xAF", 0, std::nullopt, 2},
      {"overlong space", "\xC1\xA0", 0, std::nullopt, 2},
      {"overlong three bytes", "\xE0\x80\xAF", 0, std::nullopt, 3},
      {"overlong four bytes", "\xF0\x80\x80\xA0", 0, std::nullopt, 4},
      {"a surrogate", "\xED\xA0\x80", 0, std::nullopt, 3},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, std::nullopt, 4},
      {"lead byte F5", "\xF5\x80\x80\x80", 0, std::nullopt, 4},
      {"lead byte F8", "\xF8\x80\x80\x80\x80", 0, std::nullopt, 1},
      {"lead byte FF", "\xFF", 0, std::nullopt, 1},
      {"a lone continuation byte", "\x80", 0, std::nullopt, 1},
      {"cut short by the end", "\xEC\x95", 0, std::nullopt, 2},
      {"cut short by ascii",
       "\xE3\x80"
       "a",
       0, std::nullopt, 2},
      {"cut short by a lead byte", "\xF0\x9F\xEA\xB0\x80", 0, std::nullopt, 2},
      {"lead byte followed by nothing", "\xE3", 0, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    const Utf8Char decoded = decode_utf8_at(c.text, c.at);
    EXPECT_EQ(decoded.code_point, c.code_point) << c.name;
    EXPECT_EQ(decoded.length, c.length) << c.name;
  }
}

TEST(TextTest, AcceptsOnlyWellFormedUtf8) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The string built with an explicit length keeps its NUL byte, which is plain ASCII and valid.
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
      {"가\x80", false},            // a stray continuation byte after a character
      {"\xFE", false},
      {std::string("a\0b", 3), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
  }
}

TEST(TextTest, DecodesTextWithOneReplacementPerMalformedSequence) {
  struct Case {
    const char* name;
    std::string text;
    std::u32string code_points;
  };
  // Each malformed sequence gives one U+FFFD for the bytes decode_utf8_at consumed. A cut-short
  // sequence therefore costs one replacement, and the ASCII byte after it is decoded on its own.
  const Case cases[] = {
      {"empty", "", U""},
      {"well-formed", "a가\U0001F399", U"a가\U0001F399"},
      {"overlong form",
       "a\xC0\xAF"
       "b",
       U"a\uFFFDb"},
      {"a surrogate", "가\xED\xA0\x80", U"가\uFFFD"},
      {"cut short, then ascii",
       "\xE3\x80"
       "a",
       U"\uFFFDa"},
      {"two invalid bytes", "\xFF\xFE", U"\uFFFD\uFFFD"},
      {"stray continuation bytes", "\x80\x80", U"\uFFFD\uFFFD"},
      {"cut short by the end", "a\xF0\x9F\x8E", U"a\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_utf8(c.text), c.code_points) << c.name;
  }
}

TEST(TextTest, EncodesEachLengthOfUtf8) {
  struct Case {
    char32_t code_point;
    std::string_view bytes;
  };
  const Case cases[] = {
      {0x00, std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {U'가', "가"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    // Starting from a non-empty string checks that append_utf8 adds bytes after the existing
    // content instead of replacing it.
    std::string out = "x";
    append_utf8(out, c.code_point);
    EXPECT_EQ(out, "x" + std::string(c.bytes)) << hex(c.code_point);
    // The round trip checks that each encoding is one the decoder accepts as the same code point.
    EXPECT_EQ(decode_utf8(out.substr(1)), std::u32string(1, c.code_point)) << hex(c.code_point);
  }
}

TEST(TextTest, TrimsWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string trimmed;
  };
  // The malformed-byte cases show that trimming stops at the first byte that is not well-formed
  // white space, from either end. In the last case the backward scan steps back at most three
  // bytes and lands on a continuation byte. Decoding that byte fails, and that ends the trim.
  const Case cases[] = {
      {"nothing to trim", "안녕하세요", "안녕하세요"},
      {"empty", "", ""},
      {"only white space", " \u3000\t", ""},
      {"ascii spaces, tabs and line breaks", " \t\r\n안녕\n\v\f ", "안녕"},
      {"ideographic spaces", "\u3000전각 공백\u3000", "전각 공백"},
      {"no-break space and paragraph separator", "\u00A0nbsp\u2029", "nbsp"},
      {"the rest of White_Space", "\u0085\u1680\u2000\u200A\u2028\u202F\u205F안녕\u2001", "안녕"},
      {"inner white space kept", " 안 녕\u3000하세요 ", "안 녕\u3000하세요"},
      {"joined segments", " 안녕 하세요", "안녕 하세요"},
      {"zero-width space is not white space", "\u200B안녕\u200B", "\u200B안녕\u200B"},
      {"a character ending in 0x80 after the last letter", "가\u3000", "가"},
      {"a malformed byte ends the trim at the front", " \xFF 안녕 ", "\xFF 안녕"},
      {"a malformed byte ends the trim at the back", " 안녕 \xFF ", "안녕 \xFF"},
      {"a cut-short space is not white space", " 안녕\xE3\x80", "안녕\xE3\x80"},
      {"a stray continuation byte after a space stays", "안녕\u3000\x80", "안녕\u3000\x80"},
      {"continuation bytes alone stay", " \x80\x80 ", "\x80\x80"},
      {"an overlong space is not white space", "\xC0\xA0x\xE0\x80\xA0", "\xC0\xA0x\xE0\x80\xA0"},
      {"four continuation bytes", "a\xE3\x80\x80\x80\x80", "a\xE3\x80\x80\x80\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.name;
  }
}

}  // namespace
}  // namespace corvane
