#pragma once

#include <string>

#include "corvane/slot.h"
#include "platform/automation.h"

// The texts another program gives about its windows and fields, as the input-target engine reads
// them. Another program can hand over any amount of text (a field named with a quarter mebibyte,
// an id of many megabytes); each text is cut by cut_foreign_text here, as it is read, so that the
// labels, descriptions and locators built from it, and every copy made of them later, stay small.
namespace sayloom::target {

platform::AutomationResult<std::string> read_name(platform::Automation& automation,
                                                  const platform::Element& element);
platform::AutomationResult<std::string> read_automation_id(platform::Automation& automation,
                                                           const platform::Element& element);
platform::AutomationResult<std::string> read_class_name(platform::Automation& automation,
                                                        const platform::Element& element);
std::string read_window_title(platform::Automation& automation, platform::WindowId window);

// A saved locator with its texts cut as the live ones are read, for comparing with them: a
// locator saved before texts were cut may hold more than is read now. The program's path is the
// system's, not the other program's, and stays as it is.
corvane::TargetLocator cut_locator_texts(const corvane::TargetLocator& locator);

}  // namespace sayloom::target
