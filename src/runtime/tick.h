#pragma once

// The runtime worker's clock-driven step, run after every request and every empty wait.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "runtime/runtime_state.h"

namespace sayloom::runtime {

inline constexpr std::chrono::milliseconds kWidgetCheckInterval{500};
inline constexpr double kRecordingLimitSeconds = 179.0;
inline constexpr double kAzureRecordingLimitSeconds = 59.0;
// A green slot status older than this turns yellow; so does a green transcription status.
inline constexpr std::uint64_t kSlotStatusMaxAgeMs = 15'000;
inline constexpr std::uint64_t kSttStatusMaxAgeMs = 900'000;

// Advances the microphone test and sends its meter, saves a moved widget window's position,
// drains the recording and sends its levels (stopping it when long enough or broken), and ages
// the slot and transcription statuses. Publishes only what changed.
void runtime_tick(RuntimeState& state);

}  // namespace sayloom::runtime
