#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvane/document.h"
#include "corvane/result.h"
#include "corvane/settings.h"

namespace corvane {

// Texts under the length rule hold at most this many characters (Unicode scalar values).
inline constexpr std::size_t kMaxTextCharacters = 32000;
inline constexpr std::size_t kMaxTasks = 2000;
inline constexpr std::size_t kMaxNotes = 5000;
inline constexpr std::size_t kSlotCount = 5;

// The number of Unicode scalar values of valid UTF-8 text.
std::size_t count_characters(std::string_view text);

// The slot's index (number - 1) for numbers 1 to 5.
Result<std::size_t> validate_slot_number(std::uint8_t number);
Status validate_text_length(std::string_view text);
Status validate_settings(const Settings& settings);
// Whether the chosen model may be used now (cloud upload allowed, region given).
Status validate_cloud_transfer(const Settings& settings);
// Run on every document read from and written to disk.
Status validate_document(const Document& document);

}  // namespace corvane
