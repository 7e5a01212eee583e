#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvane {

// Every operation of the domain core gives its value or one message text; the message is shown
// to the user unchanged (or, for the JSON readers, passed up as the reader's own refusal).
template <typename T>
using Result = std::expected<T, std::string>;

// Success without a value, or one message.
using Status = Result<void>;

// The refusal with `message`, for a Result of any value type.
inline std::unexpected<std::string> refuse(std::string_view message) {
  return std::unexpected(std::string(message));
}

}  // namespace corvane
