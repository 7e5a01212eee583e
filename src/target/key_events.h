#pragma once

#include <string_view>
#include <vector>

#include "platform/key_input.h"

namespace sayloom::target {

// Whether the text must be pasted rather than typed: a line feed, carriage return or tab
// typed as a key would act on the target (Enter sends, Tab moves the focus).
bool needs_paste(std::string_view text);

// One key-down and one key-up event per character, in text order. The X server takes whole
// code points (keysym 0x1000000 + code point), so a character outside the Basic Multilingual
// Plane is one press, not a press per surrogate half. Invalid UTF-8 is typed as U+FFFD.
std::vector<platform::KeyEvent> build_typing_events(std::string_view text);

// Control down, V down, V up, Control up.
std::vector<platform::KeyEvent> paste_events();

}  // namespace sayloom::target
