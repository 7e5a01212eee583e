#include "corvane/correction.h"

#include <cstring>

namespace corvane {
namespace {

// Length of the UTF-8 character that starts with `lead`, never beyond the text's end.
std::size_t char_length(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  return std::min(length, text.size() - pos);
}

// Whether the character at `pos` has the Unicode White_Space property; sets its length.
bool is_whitespace_at(std::string_view text, std::size_t pos, std::size_t& length) {
  length = char_length(text, pos);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data() + pos);
  switch (length) {
    case 1:
      return (bytes[0] >= 0x09 && bytes[0] <= 0x0D) || bytes[0] == 0x20;
    case 2:
      // U+0085 and U+00A0.
      return bytes[0] == 0xC2 && (bytes[1] == 0x85 || bytes[1] == 0xA0);
    case 3:
      if (bytes[0] == 0xE1) {
        return bytes[1] == 0x9A && bytes[2] == 0x80;  // U+1680
      }
      if (bytes[0] == 0xE2) {
        if (bytes[1] == 0x80) {
          // U+2000 to U+200A, U+2028, U+2029, U+202F.
          return bytes[2] <= 0x8A || bytes[2] == 0xA8 || bytes[2] == 0xA9 || bytes[2] == 0xAF;
        }
        return bytes[1] == 0x81 && bytes[2] == 0x9F;  // U+205F
      }
      return bytes[0] == 0xE3 && bytes[1] == 0x80 && bytes[2] == 0x80;  // U+3000
    default:
      return false;
  }
}

bool starts_with(std::string_view rest, std::string_view prefix) {
  return rest.size() >= prefix.size() &&
         std::memcmp(rest.data(), prefix.data(), prefix.size()) == 0;
}

// Web addresses, absolute paths and drive paths are copied up to the next white space: rules
// written for dictated words must not rewrite them.
bool starts_protected_run(std::string_view rest) {
  std::size_t first_length = 0;
  if (is_whitespace_at(rest, 0, first_length)) {
    return false;
  }
  if (starts_with(rest, "https://") || starts_with(rest, "http://") || rest[0] == '/') {
    return true;
  }
  return rest.size() >= 3 && rest[1] == ':' && rest[2] == '\\';
}

}  // namespace

std::string apply_correction_rules(std::string_view text, std::span<const Rule> rules) {
  if (rules.empty()) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  bool in_code = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '`') {
      out.push_back('`');
      in_code = !in_code;
      ++pos;
      continue;
    }
    if (in_code) {
      const std::size_t length = char_length(text, pos);
      out.append(text, pos, length);
      pos += length;
      continue;
    }
    const std::string_view rest = text.substr(pos);
    if (starts_protected_run(rest)) {
      std::size_t end = pos;
      std::size_t length = 0;
      while (end < text.size() && !is_whitespace_at(text, end, length)) {
        end += length;
      }
      out.append(text, pos, end - pos);
      pos = end;
      continue;
    }
    // The longest `from` wins; of equally long ones (which are equal) the last in the list.
    const Rule* chosen = nullptr;
    for (const Rule& rule : rules) {
      if (!rule.from.empty() && starts_with(rest, rule.from) &&
          (chosen == nullptr || rule.from.size() >= chosen->from.size())) {
        chosen = &rule;
      }
    }
    if (chosen != nullptr) {
      out.append(chosen->to);
      pos += chosen->from.size();
      continue;
    }
    const std::size_t length = char_length(text, pos);
    out.append(text, pos, length);
    pos += length;
  }
  return out;
}

}  // namespace corvane
