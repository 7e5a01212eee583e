#include "speech/cloud_text.h"

#include <array>
#include <cstring>

namespace sayloom::speech {
namespace {

// The UTF-8 forms of the White_Space characters above U+007F.
constexpr std::array<std::string_view, 19> kWideWhiteSpace = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool is_ascii_white_space(char c) {
  return (c >= 0x09 && c <= 0x0D) || c == ' ';
}

// The length of the white-space character that `text` starts (front) or ends (back) with, or 0.
// In well-formed UTF-8 a match at the back is a whole character: every form starts with a lead
// byte, which never occurs inside another character.
std::size_t white_space_at(std::string_view text, bool front) {
  if (text.empty()) {
    return 0;
  }
  if (is_ascii_white_space(front ? text.front() : text.back())) {
    return 1;
  }
  const auto matches = [&](std::string_view form) {
    return front ? text.starts_with(form) : text.ends_with(form);
  };
  for (std::string_view form : kWideWhiteSpace) {
    if (matches(form)) {
      return form.size();
    }
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t length = white_space_at(text, true)) {
    text.remove_prefix(length);
  }
  while (const std::size_t length = white_space_at(text, false)) {
    text.remove_suffix(length);
  }
  return text;
}

void wipe(std::string& secret) {
  secret.resize(secret.capacity());
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace sayloom::speech
