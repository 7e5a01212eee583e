/*
 * Builds the default shortcuts, settings and document, and moves shortcut keys of an earlier
 * release to their replacements. Migration walks the legacy table row by row. A row is skipped
 * when a different action already holds its new key, compared ignoring ASCII case; otherwise the
 * first binding of that action with exactly the old key is rewritten.
 */
#include "corvane/defaults.h"

#include <array>
#include <string_view>

namespace corvane {
namespace {

struct LegacyKey {
  std::string_view action;
  std::string_view old_key;
  std::string_view new_key;
};

// Key combinations of an earlier release and their replacements, applied in this order.
constexpr std::array<LegacyKey, 3> kLegacyKeys{{
    {"record", "Control+Shift+Space", "Control+Alt+Space"},
    {"cancel", "Control+Shift+C", "Control+Alt+C"},
    {"cancel", "Control+Alt+Escape", "Control+Alt+C"},
}};

// Only A to Z are lowered; every other byte, including those of multi-byte UTF-8 characters,
// passes unchanged.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The shortcut service reads key names without regard to ASCII letter case.
bool same_key_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<Shortcut> default_shortcuts() {
  std::vector<Shortcut> shortcuts = {
      {"record", "Control+Alt+Space"},
      {"prepare", "Control+Alt+P"},
      {"cancel", "Control+Alt+C"},
      {"show", "Control+Alt+O"},
  };
  // Capture and deliver bindings alternate per digit, so the four fixed bindings plus ten give
  // fourteen, with capture:1 at index 4 and deliver:5 at index 13.
  for (int n = 1; n <= 5; ++n) {
    const std::string digit = std::to_string(n);
    shortcuts.push_back({"capture:" + digit, "Control+Alt+Shift+Digit" + digit});
    shortcuts.push_back({"deliver:" + digit, "Control+Alt+Digit" + digit});
  }
  return shortcuts;
}

Settings default_settings() {
  Settings settings;
  settings.microphone = MicrophoneSettings{};
  settings.model = "small";
  settings.cloud = CloudSettings{};
  settings.correction = false;
  settings.shortcuts = default_shortcuts();
  settings.theme = "system";
  return settings;
}

std::string default_slot_name(std::uint8_t number) {
  return "입력 대상 " + std::to_string(number);
}

Document default_document() {
  Document document;
  document.schemaVersion = 1;
  document.nextId = 1;
  for (std::uint8_t n = 1; n <= 5; ++n) {
    document.slots.push_back(Slot{n, default_slot_name(n), 0, std::nullopt});
  }
  document.settings = default_settings();
  return document;
}

bool migrate_legacy_shortcuts(Settings& settings) {
  std::vector<Shortcut>& shortcuts = settings.shortcuts;
  if (shortcuts.empty()) {
    return false;
  }
  bool changed = false;
  // Rows run in table order, so both cancel rows can apply: once the first sets Control+Alt+C, the
  // second is not blocked, because only other actions block.
  for (const LegacyKey& row : kLegacyKeys) {
    // Another action already holding the new key would make the two collide.
    bool blocked = false;
    for (const Shortcut& shortcut : shortcuts) {
      if (shortcut.action != row.action &&
          same_key_ignoring_ascii_case(shortcut.key, row.new_key)) {
        blocked = true;
        break;
      }
    }
    if (blocked) {
      continue;
    }
    for (Shortcut& shortcut : shortcuts) {
      // The comparison is exact, and only the first matching binding changes; a second identical
      // binding keeps its old key.
      if (shortcut.action == row.action && shortcut.key == row.old_key) {
        shortcut.key = row.new_key;
        changed = true;
        break;
      }
    }
  }
  return changed;
}

}  // namespace corvane
