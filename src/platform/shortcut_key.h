#pragma once

// Key texts of the system-wide shortcuts: modifier names and one key joined by "+", e.g.
// "Control+Alt+Shift+Digit1". Keys are named by the web's physical key codes ("KeyA",
// "Digit1", "Space", "F1" to "F24", "ArrowUp", "Slash", ...) or as a bare letter or digit
// ("P", "1"); names are matched without regard to case. Pure code, any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace sayloom::platform {

enum Modifier : uint8_t {
  kModShift = 1,
  kModControl = 2,
  kModAlt = 4,
  kModSuper = 8,
};

struct ShortcutKey {
  uint8_t modifiers = 0;  // Modifier bits
  uint16_t usage = 0;     // USB HID keyboard usage of the key
  // Stable for a key combination however its text was written: modifiers and usage.
  uint32_t id() const { return (uint32_t(modifiers) << 16) | usage; }
  friend bool operator==(const ShortcutKey&, const ShortcutKey&) = default;
};

// Parses a key text; the error names what is wrong with it.
std::expected<ShortcutKey, std::string> parse_shortcut(std::string_view text);

// The key's web code name ("KeyA", "Digit1", "F13", ...), empty for an unknown usage.
std::string_view key_code_name(uint16_t usage);

// "Control+Alt+Shift+Super+Code" with the modifiers the key has, in this order.
std::string shortcut_text(const ShortcutKey& key);

}  // namespace sayloom::platform
