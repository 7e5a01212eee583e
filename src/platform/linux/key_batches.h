#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/key_input.h"

namespace sayloom::platform {

// Key events per batch at most: with the slowest targets seen (about 5 ms per key) a barrier
// then waits well under a second.
inline constexpr std::size_t kMaxBatchEvents = 64;

// The keycodes of the current keymap that typing needs.
struct KeyboardKeys {
  // The keycodes without any symbol, in ascending order: the ones typing borrows.
  std::vector<std::uint8_t> spare;
  // The keycodes whose first symbol (group 1, level 1) is Control_L and "v"; 0 when none is.
  std::uint8_t control = 0;
  std::uint8_t v = 0;
};

// One step of a send: bind these spare keycodes to these keysyms with one keymap change, send
// these key events, then wait until the target has taken them.
struct KeyBatch {
  std::map<std::uint8_t, unsigned long> bindings;
  // Keycode and whether it goes down.
  std::vector<std::pair<std::uint8_t, bool>> presses;
  // The index of the first event after this batch: once the target has taken this batch, that
  // many events count as sent.
  std::size_t end = 0;

  bool operator==(const KeyBatch&) const = default;
};

// Splits `events` into batches that fit the spare keycodes of `keys`. A character that is still
// held down keeps its keycode into the next batch, so its release goes to the same key. A batch
// also ends after `max_events` events (at a moment when no key is held), so that each barrier
// waits for a bounded amount of the target's work even when characters repeat. A layout
// without a plain "v" gets one on the last spare keycode, bound in the first batch for the whole
// send. When every spare keycode is held down nothing more can be typed: the last batch ends
// there, before the remaining events. An error (no Control key, no spare keycode) means no
// event can be sent at all.
std::expected<std::vector<KeyBatch>, std::string> plan_key_batches(
    std::span<const KeyEvent> events, KeyboardKeys keys, std::size_t max_events = kMaxBatchEvents);

// The keysym that types `character`: the Unicode keysym 0x1000000 + code point, for every
// character. Input methods act on the keysyms of the keys they know: with a Hangul input method
// switched on, the Latin keysym "a" would become the jamo on that key, while the Unicode keysym
// of "a" passes through as the letter. Control characters get Unicode keysyms too, so U+0008
// never becomes BackSpace nor U+001B Escape.
unsigned long keysym_for_character(char32_t character);

}  // namespace sayloom::platform
