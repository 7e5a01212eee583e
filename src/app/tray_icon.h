#pragma once

#include <cstdint>
#include <vector>

namespace sayloom::app {

inline constexpr uint32_t kTrayIconSize = 32;

// The tray icon: a microphone on a round badge, 32 x 32 RGBA (4,096 bytes).
std::vector<uint8_t> tray_icon_rgba();

}  // namespace sayloom::app
