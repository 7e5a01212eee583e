#include "target/foreign_text.h"

#include "target/text_rules.h"

namespace sayloom::target {
namespace {

platform::AutomationResult<std::string> cut(platform::AutomationResult<std::string> read) {
  if (!read) {
    return read;
  }
  return cut_foreign_text(*read);
}

}  // namespace

platform::AutomationResult<std::string> read_name(platform::Automation& automation,
                                                  const platform::Element& element) {
  return cut(automation.name(element));
}

platform::AutomationResult<std::string> read_automation_id(platform::Automation& automation,
                                                           const platform::Element& element) {
  return cut(automation.automation_id(element));
}

platform::AutomationResult<std::string> read_class_name(platform::Automation& automation,
                                                        const platform::Element& element) {
  return cut(automation.class_name(element));
}

std::string read_window_title(platform::Automation& automation, platform::WindowId window) {
  return cut_foreign_text(automation.window_title(window));
}

corvane::TargetLocator cut_locator_texts(const corvane::TargetLocator& locator) {
  return corvane::TargetLocator{
      .program = locator.program,
      .window = cut_foreign_text(locator.window),
      .automationId = cut_foreign_text(locator.automationId),
      .name = cut_foreign_text(locator.name),
      .className = cut_foreign_text(locator.className),
      .kind = locator.kind,
  };
}

}  // namespace sayloom::target
