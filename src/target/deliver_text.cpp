#include <cassert>
#include <vector>

#include "target/key_events.h"
#include "target/messages.h"
#include "target/target_engine.h"

namespace sayloom::target {
namespace {

std::unexpected<std::string> refuse(std::string_view message) {
  return std::unexpected(std::string(message));
}

constexpr auto kDeliveryBudget = std::chrono::seconds(3);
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

}  // namespace

std::expected<void, std::string> deliver_text(TargetEngine& engine, std::size_t index,
                                              std::string_view text,
                                              const std::atomic<std::uint64_t>& generation,
                                              std::uint64_t ticket, bool& sent) {
  assert(index < kTargetSlots);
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
  // with the typed keys.
  while (automation.modifier_held()) {
    if (expired() || overtaken()) {
      return refuse(messages::kModifierHeld);
    }
    clock.sleep_for(kPollInterval);
  }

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
  if (overtaken() || expired() || automation.foreground_window() != binding.window) {
    return refuse(messages::kChangedBeforeSending);
  }

  sent = true;
  std::size_t accepted = engine.keys().send(events, binding.window);
  if (accepted < events.size()) {
    return refuse(messages::kKeysRejected);
  }
  return {};
}

}  // namespace sayloom::target
