/*
 * Validates UTF-8 and trims Unicode white space from both ends of a string. Both rest on
 * decode_utf8, which reads one sequence at an offset and advances the offset only on success.
 * is_valid_utf8 walks forward until a sequence fails. trim_white_space decodes forward from the
 * start and backward from the end, stopping at the first character that is not White_Space or
 * cannot be decoded.
 */
#include "models/transcript_text.h"

#include <optional>

namespace sayloom::models {
namespace {

// Decodes one UTF-8 sequence at `at`; nullopt when it is not well-formed (overlong forms,
// surrogates and values above U+10FFFF included).
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is refused before any continuation byte is read.
  if (at + length > text.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) {
      return std::nullopt;
    }
    // Each continuation byte adds six bits: E2 82 AC gives (0x2 << 12) | (0x2 << 6) | 0x2C =
    // 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  // E0 80 AF decodes to 0x2F, below the minimum of 0x800, so it is refused as overlong.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  at += length;
  return value;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  // Only a successful decode advances `at`, and failure returns at once, so the loop always ends.
  for (std::size_t at = 0; at < text.size();) {
    if (!decode_utf8(text, at)) {
      return false;
    }
  }
  return true;
}

namespace {

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    const std::optional<char32_t> c = decode_utf8(text, next);
    // An undecodable byte ends the trim, so invalid bytes are kept rather than stripped.
    if (!c || !is_white_space(*c)) {
      break;
    }
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    // Steps back over continuation bytes (10xxxxxx) to the lead of the last character, never past
    // `begin`.
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t next = start;
    const std::optional<char32_t> c = decode_utf8(text, next);
    if (!c || !is_white_space(*c)) {
      break;
    }
    end = start;
  }
  // Text made only of white space leaves begin == end and yields an empty string.
  return std::string(text.substr(begin, end - begin));
}

}  // namespace sayloom::models
