#include "platform/linux/key_batches.h"

#include <X11/keysym.h>

#include <algorithm>

namespace sayloom::platform {

std::expected<std::vector<KeyBatch>, std::string> plan_key_batches(std::span<const KeyEvent> events,
                                                                   KeyboardKeys keys,
                                                                   std::size_t max_events) {
  std::vector<std::uint8_t>& spare = keys.spare;
  bool needs_paste_keys = std::any_of(events.begin(), events.end(), [](const KeyEvent& event) {
    return event.key != KeyEvent::Key::kCharacter;
  });
  if (needs_paste_keys && keys.control == 0) {
    return std::unexpected(std::string("the keymap has no Control key"));
  }
  std::vector<KeyBatch> batches(1);
  if (needs_paste_keys && keys.v == 0) {
    if (spare.empty()) {
      return std::unexpected(std::string("the keymap has no spare keycode"));
    }
    keys.v = spare.back();
    spare.pop_back();
    batches.back().bindings[keys.v] = XK_v;
  }
  bool typing = std::any_of(events.begin(), events.end(), [](const KeyEvent& event) {
    return event.key == KeyEvent::Key::kCharacter;
  });
  if (typing && spare.empty()) {
    return std::unexpected(std::string("the keymap has no spare keycode"));
  }

  std::map<unsigned long, std::uint8_t> bound;  // in the keymap as it will be
  std::map<unsigned long, int> held;
  int held_total = 0;
  auto end_batch = [&](std::size_t next_event) {
    batches.back().end = next_event;
    batches.emplace_back();
  };
  std::size_t planned = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    const KeyEvent& event = events[i];
    if (held_total == 0 && batches.back().presses.size() >= max_events) {
      // Same keymap, new barrier.
      end_batch(i);
    }
    if (event.key == KeyEvent::Key::kControl) {
      batches.back().presses.emplace_back(keys.control, event.down);
      continue;
    }
    if (event.key == KeyEvent::Key::kV) {
      batches.back().presses.emplace_back(keys.v, event.down);
      continue;
    }
    unsigned long sym = keysym_for_character(event.character);
    auto found = bound.find(sym);
    if (found == bound.end()) {
      if (bound.size() == spare.size()) {
        if (!batches.back().presses.empty()) {
          end_batch(i);
        }
        std::map<unsigned long, std::uint8_t> kept;
        for (auto& [held_sym, count] : held) {
          if (count > 0) {
            kept[held_sym] = bound[held_sym];
          }
        }
        bound = std::move(kept);
        if (bound.size() == spare.size()) {
          // Every spare keycode is held down: nothing more can be typed.
          planned = i;
          break;
        }
      }
      std::vector<bool> used(256, false);
      for (auto& [s, code] : bound) {
        used[code] = true;
      }
      std::uint8_t code = 0;
      for (std::uint8_t candidate : spare) {
        if (!used[candidate]) {
          code = candidate;
          break;
        }
      }
      found = bound.emplace(sym, code).first;
      batches.back().bindings[code] = sym;
    }
    held[sym] += event.down ? 1 : -1;
    held_total += event.down ? 1 : -1;
    batches.back().presses.emplace_back(found->second, event.down);
  }
  batches.back().end = planned;
  return batches;
}

unsigned long keysym_for_character(char32_t character) {
  return 0x1000000UL + character;
}

}  // namespace sayloom::platform
