#include "target/target_engine.h"

#include <cassert>

#include "corvane/result.h"
#include "target/messages.h"

namespace sayloom::target {

using corvane::refuse;

std::expected<TargetEngine, std::string> init_ui_automation(const TargetServices& services) {
  if (services.automation == nullptr || services.keys == nullptr || services.clipboard == nullptr) {
    return refuse(messages::kAutomationInitFailed);
  }
  auto connected = services.automation->initialize();
  if (!connected) {
    return refuse(connected.error() == platform::AutomationInitError::kAccessibilityUnavailable
                      ? messages::kAccessibilityInitFailed
                      : messages::kAutomationInitFailed);
  }
  TargetServices copy = services;
  if (copy.clock == nullptr) {
    copy.clock = platform::steady_automation_clock();
  }
  return TargetEngine(std::move(copy));
}

std::expected<void, std::string> validate_element(platform::Automation& automation,
                                                  const platform::Element& element) {
  auto password = automation.is_password(element);
  if (!password) {
    return refuse(messages::kElementCheckFailed);
  }
  if (*password) {
    return refuse(messages::kPasswordField);
  }
  auto enabled = automation.is_enabled(element);
  if (!enabled) {
    return refuse(messages::kElementCheckFailed);
  }
  if (!*enabled) {
    return refuse(messages::kNotKeyboardTarget);
  }
  auto focusable = automation.is_keyboard_focusable(element);
  if (!focusable) {
    return refuse(messages::kElementCheckFailed);
  }
  if (!*focusable) {
    return refuse(messages::kNotKeyboardTarget);
  }
  auto kind = automation.control_type(element);
  if (!kind) {
    return refuse(messages::kKindUnreadable);
  }
  auto read_only = automation.value_read_only(element);
  if (!read_only) {
    return refuse(messages::kEditableUnreadable);
  }
  if (read_only->has_value()) {
    if (**read_only) {
      return refuse(messages::kReadOnlyField);
    }
    return {};
  }
  // Without an editable-value interface only an edit box or a document counts as a field.
  if (*kind == platform::control_type::kEdit || *kind == platform::control_type::kDocument) {
    return {};
  }
  return refuse(messages::kNotEditableField);
}

std::expected<std::string, std::string> check_slot_target(TargetEngine& engine, std::size_t index) {
  assert(index < kTargetSlots);
  const auto& binding = engine.bindings[index];
  if (!binding) {
    return refuse(messages::kNoBinding);
  }
  platform::Automation& automation = engine.automation();
  platform::CallLimit limit(automation, kOperationLimit);
  if (!automation.window_exists(binding->window)) {
    return refuse(messages::kWindowClosed);
  }
  // A reused window id shows up here as another process.
  auto window_process = automation.window_process_id(binding->window);
  if (!window_process || *window_process != binding->processId) {
    return refuse(messages::kProcessChanged);
  }
  auto element_process = automation.process_id(*binding->element);
  if (!element_process) {
    return refuse(messages::kFieldGone);
  }
  if (*element_process != *window_process) {
    return refuse(messages::kProcessChanged);
  }
  auto valid = validate_element(automation, *binding->element);
  if (!valid) {
    return std::unexpected(valid.error());
  }
  return binding->label;
}

std::expected<std::string, std::string> process_image_path(platform::Automation& automation,
                                                           platform::ProcessId process) {
  auto path = automation.process_image_path(process);
  if (!path) {
    return refuse(path.error() == platform::ProcessPathError::kOpenFailed
                      ? messages::kProgramPathAccess
                      : messages::kProgramPathQuery);
  }
  return *path;
}

std::expected<void, std::string> set_clipboard_text(platform::Clipboard& clipboard,
                                                    std::string_view text) {
  auto done = clipboard.set_text(text);
  if (!done) {
    switch (done.error()) {
      case platform::ClipboardError::kOwnerUnavailable:
        return refuse(messages::kClipboardOwnerFailed);
      case platform::ClipboardError::kBusy:
        return refuse(messages::kClipboardBusy);
      case platform::ClipboardError::kNotSet:
        return refuse(messages::kClipboardNotSet);
    }
  }
  return {};
}

}  // namespace sayloom::target
