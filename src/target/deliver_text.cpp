#include <cassert>
#include <cstdio>
#include <vector>

#include "corvane/result.h"
#include "target/key_events.h"
#include "target/messages.h"
#include "target/target_engine.h"

namespace sayloom::target {

using corvane::refuse;

namespace {

constexpr auto kDeliveryBudget = kOperationLimit;
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Whether the focus is on `element` right now; any failed read counts as no.
bool focus_is_on(platform::Automation& automation, const platform::Element& element) {
  auto focused = automation.focused_element();
  if (!focused || *focused == nullptr) {
    return false;
  }
  auto same = automation.same_element(**focused, element);
  return same && *same;
}

// The caret's offset when the program told it. Some programs tell that text is selected but
// give the offset as -1: the caret is then at no known place.
std::optional<std::int32_t> known_offset(const std::optional<platform::Caret>& caret) {
  if (caret && caret->offset >= 0) {
    return caret->offset;
  }
  return std::nullopt;
}

// Puts the caret of `element` back at `before` (or, when that place is not known, where it is
// now) with nothing selected, and waits until the program shows it so. An element without a
// caret has nothing to put back. False when it could not be made sure before the deadline, and
// at once when text is selected and neither reading tells where the caret is: it cannot be put
// anywhere known, and the typed keys would replace the selected text.
template <typename Expired>
bool caret_settled(platform::Automation& automation, platform::AutomationClock& clock,
                   const platform::Element& element, std::optional<platform::Caret> before,
                   Expired expired) {
  auto now = automation.caret(element);
  if (now && !*now) {
    return true;
  }
  std::optional<std::int32_t> wanted = known_offset(before);
  auto settled = [&](const platform::AutomationResult<std::optional<platform::Caret>>& caret) {
    return caret && *caret && !(*caret)->selection && wanted && (*caret)->offset == *wanted;
  };
  // The request is repeated now and then, for a program that selects the text once more when
  // its window's focus arrives after the caret was placed.
  for (int poll = 0; !settled(now); ++poll) {
    if (expired()) {
      return false;
    }
    if (now && *now) {
      wanted = wanted ? wanted : known_offset(*now);
      if (!wanted) {
        return false;
      }
      if (poll % 10 == 0) {
        (void)automation.place_caret(element, *wanted);
      }
    }
    clock.sleep_for(kPollInterval);
    now = automation.caret(element);
  }
  return true;
}

// Whether something of the element's text has become selected since the caret was put back; a
// caret that cannot be read counts as a selection, since nothing could then be made sure.
bool selection_appeared(platform::Automation& automation, const platform::Element& element) {
  auto caret = automation.caret(element);
  return !caret || (*caret && (*caret)->selection);
}

}  // namespace

std::expected<void, std::string> deliver_text(TargetEngine& engine, std::size_t index,
                                              std::string_view text,
                                              const std::atomic<std::uint64_t>& generation,
                                              std::uint64_t ticket, bool& sent) {
  assert(index < kTargetSlots);
  // The calls to the other program, the binding's check included, end with the budget's three
  // seconds; the budget's own waits start after the check.
  platform::CallLimit limit(engine.automation(), kDeliveryBudget);
  auto checked = check_slot_target(engine, index);
  if (!checked) {
    return std::unexpected(checked.error());
  }
  if (text.empty()) {
    return refuse(messages::kNothingToType);
  }
  if (text.find('\0') != std::string_view::npos) {
    return refuse(messages::kNulCharacter);
  }
  const bool paste = needs_paste(text);

  platform::Automation& automation = engine.automation();
  platform::AutomationClock& clock = engine.clock();
  const TargetBinding& binding = *engine.bindings[index];
  const auto deadline = clock.now() + kDeliveryBudget;
  auto expired = [&] { return clock.now() > deadline; };
  auto overtaken = [&] { return generation.load() != ticket; };

  // A shortcut the user still holds (the deliver shortcuts use Control and Alt) would combine
  // with the typed keys. On X11 any key of a shortcut that is still down also keeps the keyboard
  // grabbed by this program, so that the typed keys would come back to us: wait for every key.
  while (automation.key_held()) {
    if (expired() || overtaken()) {
      return refuse(messages::kModifierHeld);
    }
    clock.sleep_for(kPollInterval);
  }

  // Where the text is to go: the caret as the field has it now, before its window and the field
  // get the focus (GTK selects an entry's whole text when it is given the focus).
  std::optional<platform::Caret> caret_before =
      automation.caret(*binding.element).value_or(std::nullopt);

  if (automation.is_minimized(binding.window)) {
    automation.restore_window(binding.window);
  }
  automation.activate_window(binding.window);
  // The window manager activates the window, and the toolkit moves its focus, a little later
  // (20 ms to 2 s were seen): wait for each within the budget. The checks below decide.
  while (automation.foreground_window() != binding.window && !expired() && !overtaken()) {
    clock.sleep_for(kPollInterval);
  }
  if (!automation.set_focus(*binding.element)) {
    return refuse(messages::kFocusRestoreFailed);
  }
  while (!focus_is_on(automation, *binding.element) && !expired() && !overtaken()) {
    clock.sleep_for(kPollInterval);
  }

  {
    auto focused = automation.focused_element();
    if (!focused || *focused == nullptr) {
      return refuse(messages::kFocusCheckFailed);
    }
    if (automation.foreground_window() != binding.window) {
      return refuse(messages::kFocusElsewhere);
    }
    auto same = automation.same_element(**focused, *binding.element);
    if (!same) {
      return refuse(messages::kTargetCompareFailed);
    }
    if (!*same) {
      return refuse(messages::kFocusElsewhere);
    }
  }

  // Typed or pasted text replaces whatever is selected: the other program's text is never to be
  // overwritten. The caret goes back where it stood, with nothing selected, before the first key;
  // when that cannot be made sure within the budget, nothing is sent.
  if (!caret_settled(automation, clock, *binding.element, caret_before, expired)) {
    return refuse(messages::kChangedBeforeSending);
  }

  std::vector<platform::KeyEvent> events;
  if (paste) {
    // The clipboard keeps the text whatever happens afterwards.
    auto copied = set_clipboard_text(engine.clipboard(), text);
    if (!copied) {
      return std::unexpected(copied.error());
    }
    events = paste_events();
  } else {
    events = build_typing_events(text);
  }

  if (expired() || overtaken() || automation.foreground_window() != binding.window) {
    return refuse(messages::kCancelledOrTimedOut);
  }
  {
    auto focused = automation.focused_element();
    if (!focused || *focused == nullptr) {
      return refuse(messages::kLastFocusCheckFailed);
    }
    auto same = automation.same_element(**focused, *binding.element);
    if (!same) {
      return refuse(messages::kLastCompareFailed);
    }
    if (!*same) {
      return refuse(messages::kChangedBeforeSending);
    }
  }
  if (selection_appeared(automation, *binding.element) || overtaken() || expired() ||
      automation.foreground_window() != binding.window) {
    return refuse(messages::kChangedBeforeSending);
  }
  // The typed keys share the keyboard's modifier state with the keys the user holds: a Control
  // or Alt pressed since the wait above would combine with them (Control+A selects the whole
  // field, and the rest of the text then replaces it). The key input asks right before the first
  // batch, which ends the delivery with nothing sent, and again before each later batch of a long
  // text, where it stops: what went before stays in the field, a partial send, never retried.
  bool key_pressed = false;
  auto key_down = [&] {
    key_pressed = key_pressed || automation.key_held();
    return key_pressed;
  };

  sent = true;
  auto accepted = engine.keys().send(events, binding.window, key_down);
  if (!accepted) {
    // Not one key went out, and nothing waits for the user to check the other program.
    sent = false;
    if (key_pressed) {
      return refuse(messages::kModifierHeld);
    }
    std::fprintf(stderr, "sayloom: no key was sent: %s\n", accepted.error().c_str());
    return refuse(messages::kKeysRejected);
  }
  if (*accepted < events.size()) {
    if (key_pressed) {
      std::fprintf(stderr, "sayloom: typing stopped after %zu of %zu key events: a key was down\n",
                   *accepted, events.size());
    }
    return refuse(messages::kKeysRejected);
  }
  return {};
}

}  // namespace sayloom::target
