#pragma once

#include <string>
#include <string_view>

namespace sayloom::models {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` (valid UTF-8) without the characters of Unicode's White_Space property at either end.
std::string trim_white_space(std::string_view text);

}  // namespace sayloom::models
