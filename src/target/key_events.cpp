#include "target/key_events.h"

#include "corvane/text.h"

namespace sayloom::target {

using platform::KeyEvent;

bool needs_paste(std::string_view text) {
  return text.find_first_of("\n\r\t") != std::string_view::npos;
}

std::vector<KeyEvent> build_typing_events(std::string_view text) {
  std::vector<KeyEvent> events;
  // Two events per byte is always enough: every character takes at least one byte.
  events.reserve(text.size() * 2);
  for (char32_t c : corvane::decode_utf8(text)) {
    events.push_back({KeyEvent::Key::kCharacter, c, true});
    events.push_back({KeyEvent::Key::kCharacter, c, false});
  }
  return events;
}

std::vector<KeyEvent> paste_events() {
  return {{KeyEvent::Key::kControl, 0, true},
          {KeyEvent::Key::kV, 0, true},
          {KeyEvent::Key::kV, 0, false},
          {KeyEvent::Key::kControl, 0, false}};
}

}  // namespace sayloom::target
