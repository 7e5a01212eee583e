#include <cassert>

#include "corvane/result.h"
#include "target/foreign_text.h"
#include "target/messages.h"
#include "target/target_engine.h"
#include "target/text_rules.h"

namespace sayloom::target {

using corvane::refuse;

namespace {

constexpr auto kRegistrationLimit = kOperationLimit;
// How much of the three seconds may go to waiting for the keyboard and the focus to settle; the
// rest is left for the reads and the re-check.
constexpr auto kSettleLimit = std::chrono::milliseconds(2500);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

}  // namespace

std::expected<std::string, std::string> register_focused_target(
    TargetEngine& engine, std::size_t index, const std::atomic<std::uint64_t>& generation,
    std::uint64_t ticket) {
  assert(index < kTargetSlots);
  platform::Automation& automation = engine.automation();
  platform::AutomationClock& clock = engine.clock();
  platform::CallLimit limit(automation, kRegistrationLimit);
  const auto start = clock.now();
  const auto settled_by = start + kSettleLimit;
  auto overtaken = [&] { return generation.load() != ticket; };

  // A registration started by its shortcut runs while the shortcut's keys may still be down. On
  // X11 a held shortcut key keeps the keyboard grabbed by this program, and until the key is let
  // go the other program has no focus (it was told so: FocusOut with NotifyGrab) and its
  // toolkit reports no focused field. Wait until every key is up; should one stay down, the
  // focus is read anyway and decides.
  while (automation.key_held() && clock.now() < settled_by && !overtaken()) {
    clock.sleep_for(kPollInterval);
  }

  auto window = automation.foreground_window();
  if (!window) {
    return refuse(messages::kNoForegroundWindow);
  }
  auto window_process = automation.window_process_id(*window);
  if (!window_process) {
    // A window whose process cannot be told cannot be proven to be another program's.
    return refuse(messages::kNoForegroundWindow);
  }
  if (*window_process == automation.current_process_id()) {
    return refuse(messages::kOwnWindow);
  }
  // Once the grab has ended, the program gets its focus back a moment later (and right after a
  // window was activated its toolkit marks the focused field only after 20 ms to 2 s): a focus
  // that cannot be read yet is read again until it settles.
  auto focused = automation.focused_element();
  while ((!focused || *focused == nullptr) && clock.now() < settled_by && !overtaken()) {
    clock.sleep_for(kPollInterval);
    focused = automation.focused_element();
  }
  if (!focused || *focused == nullptr) {
    return refuse(messages::kFocusUnreadable);
  }
  platform::ElementPtr element = std::move(*focused);
  auto element_process = automation.process_id(*element);
  if (!element_process) {
    return refuse(messages::kTargetProcessUnreadable);
  }
  if (*element_process != *window_process) {
    return refuse(messages::kProcessMismatch);
  }
  auto valid = validate_element(automation, *element);
  if (!valid) {
    return std::unexpected(valid.error());
  }

  std::string title = read_window_title(automation, *window);
  std::string shown_name = read_name(automation, *element).value_or(std::string());
  std::string label = registration_label(title, shown_name);
  auto rect = automation.bounding_rect(*element);
  std::string rectangle =
      rectangle_text(rect ? std::optional<platform::Rect>(*rect) : std::nullopt);
  auto path_for_text = automation.process_image_path(*window_process);
  std::string program_file = path_for_text ? program_file_name(*path_for_text)
                                           : std::string(messages::kProgramNameUnreadable);
  std::string description =
      registration_description(program_file, title, *window_process, shown_name, rectangle);

  auto again = automation.focused_element();
  if (!again || *again == nullptr) {
    return refuse(messages::kFocusRecheckFailed);
  }
  platform::ElementPtr recheck = std::move(*again);
  if (overtaken() || clock.now() - start > kRegistrationLimit ||
      automation.foreground_window() != window) {
    return refuse(messages::kRegistrationOvertaken);
  }
  auto same = automation.same_element(*recheck, *element);
  if (!same) {
    return refuse(messages::kRegistrationCompareFailed);
  }
  if (!*same) {
    return refuse(messages::kRegistrationOvertaken);
  }

  auto program = process_image_path(automation, *window_process);
  if (!program) {
    return std::unexpected(program.error());
  }
  auto automation_id = read_automation_id(automation, *element);
  if (!automation_id) {
    return refuse(messages::kIdUnreadable);
  }
  auto name = read_name(automation, *element);
  if (!name) {
    return refuse(messages::kNameUnreadable);
  }
  auto class_name = read_class_name(automation, *element);
  if (!class_name) {
    return refuse(messages::kClassUnreadable);
  }
  auto kind = automation.control_type(*element);
  if (!kind) {
    return refuse(messages::kKindUnreadableForLocator);
  }

  TargetBinding binding;
  binding.label = label;
  binding.description = std::move(description);
  binding.locator =
      corvane::TargetLocator{*program, title, *automation_id, *name, *class_name, *kind};
  binding.element = std::move(element);
  binding.window = *window;
  binding.processId = *window_process;
  engine.bindings[index] = std::move(binding);
  return label;
}

}  // namespace sayloom::target
