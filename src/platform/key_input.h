#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>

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
  // fewer than given means the rest were dropped and nothing was retried. An error means that
  // no event was handed over at all (the keyboard could not be prepared, or `stop` answered
  // true before the first key); its text is for diagnostics.
  //
  // The events may go out in several batches. `stop` is asked before each batch, once the
  // target has taken the batches before it and while none of this call's own keys is down, so
  // that a key state it reads is the user's alone; when it answers true the call ends there and
  // returns the events sent until then. The synthesised keys share the keyboard's modifier
  // state: a Control or Alt the user presses during a long text would combine with the rest.
  virtual std::expected<std::size_t, std::string> send(std::span<const KeyEvent> events,
                                                       WindowId target,
                                                       const std::function<bool()>& stop) = 0;
};

}  // namespace sayloom::platform
