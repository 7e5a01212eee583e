#pragma once

#include <expected>
#include <string>

namespace corvane {

// Every operation of the domain core gives its value or one message text; the message is shown
// to the user unchanged (or, for the JSON readers, passed up as the reader's own refusal).
template <typename T>
using Result = std::expected<T, std::string>;

// Success without a value, or one message.
using Status = Result<void>;

}  // namespace corvane
