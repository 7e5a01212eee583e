/*
 * Turns shortcut texts into a modifier bit set plus one USB HID keyboard usage, and back.
 * parse_shortcut splits the text on '+', trims each part and classifies it with modifier_bit first
 * and then key_usage. Modifiers must come before exactly one key, and none may repeat. key_usage
 * computes usages for letters, digits, numpad digits and F-keys, and looks every other name up in
 * kNamedKeys. key_code_name inverts this, choosing the canonical name. shortcut_text writes
 * modifiers in a fixed order, so its output parses back to the same key.
 */
#include "platform/shortcut_key.h"

#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace sayloom::platform {
namespace {

struct NamedKey {
  std::string_view name;
  uint16_t usage;
};

// Keys that are not letters, digits or function keys, by their web code names (USB HID
// keyboard usages). Aliases come after the canonical name of the same usage.
constexpr std::array<NamedKey, 46> kNamedKeys{{
    {"Enter", 0x28},
    {"Escape", 0x29},
    {"Backspace", 0x2A},
    {"Tab", 0x2B},
    {"Space", 0x2C},
    {"Minus", 0x2D},
    {"Equal", 0x2E},
    {"BracketLeft", 0x2F},
    {"BracketRight", 0x30},
    {"Backslash", 0x31},
    {"Semicolon", 0x33},
    {"Quote", 0x34},
    {"Backquote", 0x35},
    {"Comma", 0x36},
    {"Period", 0x37},
    {"Slash", 0x38},
    {"PrintScreen", 0x46},
    {"ScrollLock", 0x47},
    {"Pause", 0x48},
    {"Insert", 0x49},
    {"Home", 0x4A},
    {"PageUp", 0x4B},
    {"Delete", 0x4C},
    {"End", 0x4D},
    {"PageDown", 0x4E},
    {"ArrowRight", 0x4F},
    {"ArrowLeft", 0x50},
    {"ArrowDown", 0x51},
    {"ArrowUp", 0x52},
    {"NumpadDivide", 0x54},
    {"NumpadMultiply", 0x55},
    {"NumpadSubtract", 0x56},
    {"NumpadAdd", 0x57},
    {"NumpadEnter", 0x58},
    {"NumpadDecimal", 0x63},
    {"ContextMenu", 0x65},
    {"NumpadEqual", 0x67},
    {"Return", 0x28},
    {"Esc", 0x29},
    {"Right", 0x4F},
    {"Left", 0x50},
    {"Down", 0x51},
    {"Up", 0x52},
    {"PrintScr", 0x46},
    {"Del", 0x4C},
    {"Ins", 0x49},
}};

// The unsigned char casts keep bytes above 127 out of the negative values that std::tolower does
// not accept.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// A run of 1 or 2 decimal digits as a number, or nullopt.
std::optional<int> small_number(std::string_view digits) {
  // Limits F-key numbers to two digits, so "F100" and "F" are refused here.
  if (digits.empty() || digits.size() > 2) {
    return std::nullopt;
  }
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  // "F01" and the like are not key names.
  if (digits.size() == 2 && digits[0] == '0') {
    return std::nullopt;
  }
  return value;
}

std::optional<uint8_t> modifier_bit(std::string_view token) {
  if (equals_ignoring_case(token, "Control") || equals_ignoring_case(token, "Ctrl")) {
    return kModControl;
  }
  if (equals_ignoring_case(token, "Alt")) {
    return kModAlt;
  }
  if (equals_ignoring_case(token, "Shift")) {
    return kModShift;
  }
  if (equals_ignoring_case(token, "Super")) {
    return kModSuper;
  }
  return std::nullopt;
}

// Only called with a letter. For example, 'p' gives 0x04 + 15 = 0x13.
uint16_t letter_usage(char c) {
  return uint16_t(0x04 + (std::tolower(c) - 'a'));
}
// HID puts '0' after '9', so '1' to '9' map to 0x1E to 0x26 and '0' maps to 0x27. For example, '5'
// gives 0x1E + 4 = 0x22.
uint16_t digit_usage(char c) {
  return c == '0' ? 0x27 : uint16_t(0x1E + (c - '1'));
}

std::optional<uint16_t> key_usage(std::string_view token) {
  // Only single-byte ASCII letters and digits qualify here; a multibyte character such as "é" is
  // longer than one byte and falls through to the other checks.
  if (token.size() == 1) {
    char c = token[0];
    if (std::isalpha(static_cast<unsigned char>(c))) {
      return letter_usage(c);
    }
    if (c >= '0' && c <= '9') {
      return digit_usage(c);
    }
    return std::nullopt;
  }
  if (token.size() == 4 && starts_with_ignoring_case(token, "Key") &&
      std::isalpha(static_cast<unsigned char>(token[3]))) {
    return letter_usage(token[3]);
  }
  if (token.size() == 6 && starts_with_ignoring_case(token, "Digit") && token[5] >= '0' &&
      token[5] <= '9') {
    return digit_usage(token[5]);
  }
  if (token.size() == 7 && starts_with_ignoring_case(token, "Numpad") && token[6] >= '0' &&
      token[6] <= '9') {
    // Numpad digits also put 0 last: '7' gives 0x59 + 6 = 0x5F, and '0' gives 0x62.
    return token[6] == '0' ? uint16_t(0x62) : uint16_t(0x59 + (token[6] - '1'));
  }
  // The token is never empty here, because parse_shortcut rejects empty parts first. F1 to F12
  // start at 0x3A (F12 is 0x3A + 11 = 0x45), and F13 to F24 start at 0x68. F0 and F25 fail the
  // range checks and then miss the table.
  if ((token[0] == 'F' || token[0] == 'f')) {
    if (auto n = small_number(token.substr(1))) {
      if (*n >= 1 && *n <= 12) {
        return uint16_t(0x3A + (*n - 1));
      }
      if (*n >= 13 && *n <= 24) {
        return uint16_t(0x68 + (*n - 13));
      }
    }
  }
  for (const NamedKey& key : kNamedKeys) {
    if (equals_ignoring_case(token, key.name)) {
      return key.usage;
    }
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
    s.remove_prefix(1);
  }
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

// For example, "Control+Alt+P" gives the tokens Control (bit 2) and Alt (bit 4), then P (usage
// 0x13), so the result has modifiers 6 and usage 0x13.
std::expected<ShortcutKey, std::string> parse_shortcut(std::string_view text) {
  ShortcutKey key;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    std::string_view token = trim(
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    // Catches "++", a leading or trailing '+', an all-space part and the empty text.
    if (token.empty()) {
      return std::unexpected("empty part in key \"" + std::string(text) + "\"");
    }
    // Modifier names are tested before key names, so "Control" or "Alt" is never taken as the key.
    if (auto bit = modifier_bit(token)) {
      if (key.modifiers & *bit) {
        return std::unexpected("modifier \"" + std::string(token) + "\" given twice");
      }
      // Enforces that modifiers come first: "P+Control" fails here.
      if (have_key) {
        return std::unexpected("modifier \"" + std::string(token) + "\" after the key");
      }
      key.modifiers |= *bit;
    } else if (auto usage = key_usage(token)) {
      if (have_key) {
        return std::unexpected("more than one key in \"" + std::string(text) + "\"");
      }
      key.usage = *usage;
      have_key = true;
    } else {
      return std::unexpected("unknown key name \"" + std::string(token) + "\"");
    }
    if (plus == std::string_view::npos) {
      break;
    }
    start = plus + 1;
  }
  // A text made only of modifiers, such as "Control+Alt", ends without a key.
  if (!have_key) {
    return std::unexpected("no key in \"" + std::string(text) + "\"");
  }
  return key;
}

std::string_view key_code_name(uint16_t usage) {
  static constexpr std::array<std::string_view, 26> kLetters{
      "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI",
      "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR",
      "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
  static constexpr std::array<std::string_view, 10> kDigits{"Digit1", "Digit2", "Digit3", "Digit4",
                                                            "Digit5", "Digit6", "Digit7", "Digit8",
                                                            "Digit9", "Digit0"};
  static constexpr std::array<std::string_view, 10> kNumpad{
      "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5",
      "Numpad6", "Numpad7", "Numpad8", "Numpad9", "Numpad0"};
  static constexpr std::array<std::string_view, 24> kFunction{
      "F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",  "F10", "F11", "F12",
      "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};
  // Each range reverses the arithmetic in key_usage. For example, 0x27 indexes the last entry,
  // "Digit0", and 0x68 gives kFunction[12], "F13".
  if (usage >= 0x04 && usage <= 0x1D) {
    return kLetters[usage - 0x04];
  }
  if (usage >= 0x1E && usage <= 0x27) {
    return kDigits[usage - 0x1E];
  }
  if (usage >= 0x59 && usage <= 0x62) {
    return kNumpad[usage - 0x59];
  }
  if (usage >= 0x3A && usage <= 0x45) {
    return kFunction[usage - 0x3A];
  }
  if (usage >= 0x68 && usage <= 0x73) {
    return kFunction[12 + usage - 0x68];
  }
  // The first entry of a usage is its canonical name.
  for (const NamedKey& key : kNamedKeys) {
    if (key.usage == usage) {
      return key.name;
    }
  }
  return {};
}

// The order is fixed, not taken from the bit values, so "Alt+Shift+Control+a" is written as
// "Control+Alt+Shift+KeyA".
std::string shortcut_text(const ShortcutKey& key) {
  std::string text;
  if (key.modifiers & kModControl)
    text += "Control+";
  if (key.modifiers & kModAlt)
    text += "Alt+";
  if (key.modifiers & kModShift)
    text += "Shift+";
  if (key.modifiers & kModSuper)
    text += "Super+";
  text += key_code_name(key.usage);
  return text;
}

}  // namespace sayloom::platform
