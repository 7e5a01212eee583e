#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 decoding and encoding and Unicode's White_Space property: the text primitives every
// module that looks at characters rather than bytes shares.
namespace corvane {

// Unicode's White_Space property: tabs, line breaks, spaces, no-break and ideographic spaces and
// the other spaces of General Punctuation.
bool is_white_space(char32_t c);

// One step through UTF-8 text.
struct Utf8Char {
  // The character; none when the bytes are not well-formed UTF-8 (overlong forms, surrogates,
  // values above U+10FFFF, missing or stray continuation bytes).
  std::optional<char32_t> code_point;
  // The bytes taken, at least one. A malformed sequence takes its first byte and the
  // continuation bytes that follow it, as many as that byte announces at most.
  std::size_t length = 1;
};

// The character that starts at byte `at` (< text.size()).
Utf8Char decode_utf8_at(std::string_view text, std::size_t at);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The code points of UTF-8 text; each malformed sequence becomes one U+FFFD.
std::u32string decode_utf8(std::string_view text);

// Appends the UTF-8 form of `code_point` (a Unicode scalar value).
void append_utf8(std::string& out, char32_t code_point);

// `text` without White_Space characters at either end. Bytes that are not such a character in
// well-formed UTF-8 end the trimming.
std::string_view trim_white_space(std::string_view text);

}  // namespace corvane
