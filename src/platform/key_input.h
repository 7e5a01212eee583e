#pragma once

#include <cstddef>
#include <span>

#include "platform/automation.h"

namespace sayloom::platform {

// One synthesised key event. A `kCharacter` event types the character itself, whatever the
// keyboard layout: it never becomes a key with a meaning of its own (U+0008 is a character, not
// BackSpace). `kControl` and `kV` are the two keys of the paste shortcut.
struct KeyEvent {
  enum class Key : std::uint8_t { kCharacter, kControl, kV };
  Key key = Key::kCharacter;
  char32_t character = 0;
  bool down = true;

  bool operator==(const KeyEvent&) const = default;
};

// Hands synthesised key events to the system. Owned by the runtime worker thread.
class KeyInput {
 public:
  virtual ~KeyInput() = default;

  // Hands every event to the system, in order, in this one call, and returns once `target` (the
  // window with the keyboard focus) has taken them. Returns how many events the system accepted;
  // fewer than given means the rest were dropped and nothing was retried.
  virtual std::size_t send(std::span<const KeyEvent> events, WindowId target) = 0;
};

}  // namespace sayloom::platform
