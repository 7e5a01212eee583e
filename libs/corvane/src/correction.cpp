#include "corvane/correction.h"

#include <cstring>

#include "corvane/text.h"

namespace corvane {
namespace {

// Length of the UTF-8 character that starts with `lead`, never beyond the text's end. Rules
// work on bytes: a malformed sequence is copied as the lead byte announces, unchecked.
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
  const Utf8Char c = decode_utf8_at(text, pos);
  return c.code_point && is_white_space(*c.code_point);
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
