#include <cassert>
#include <vector>

#include "corvane/result.h"
#include "target/foreign_text.h"
#include "target/messages.h"
#include "target/target_engine.h"
#include "target/text_rules.h"

namespace sayloom::target {

using corvane::refuse;

namespace {

constexpr auto kSearchTime = kOperationLimit;
constexpr std::size_t kSearchLimit = 4000;

struct Candidate {
  platform::ElementPtr window;
  platform::ProcessId process = 0;
};

bool title_matches(const corvane::TargetLocator& locator, const std::string& title) {
  if (title == locator.window) {
    return true;
  }
  // The code editor puts the open file in front of the folder name, and marks unsaved files,
  // so its title changes as the user works; its folder part stays.
  if (!is_code_editor_program(locator.program)) {
    return false;
  }
  auto saved = editor_title_key(locator.window);
  auto current = editor_title_key(title);
  return saved && current && *saved == *current;
}

// Each read that fails makes the element a non-match; the tests stop at the first that fails.
// `locator` has its texts cut as the element's are read.
bool element_matches(platform::Automation& automation, const platform::Element& element,
                     const corvane::TargetLocator& locator, platform::ProcessId process,
                     const std::string& normalized_class) {
  auto pid = automation.process_id(element);
  if (!pid || *pid != process) {
    return false;
  }
  auto kind = automation.control_type(element);
  if (!kind || *kind != locator.kind) {
    return false;
  }
  auto id = read_automation_id(automation, element);
  if (!id || *id != locator.automationId) {
    return false;
  }
  auto name = read_name(automation, element);
  if (!name || *name != locator.name) {
    return false;
  }
  auto class_name = read_class_name(automation, element);
  if (!class_name || normalize_class_name(*class_name) != normalized_class) {
    return false;
  }
  return validate_element(automation, element).has_value();
}

}  // namespace

std::expected<std::string, std::string> refind_target(TargetEngine& engine, std::size_t index,
                                                      const corvane::TargetLocator& locator) {
  assert(index < kTargetSlots);
  platform::Automation& automation = engine.automation();
  platform::AutomationClock& clock = engine.clock();
  platform::CallLimit limit(automation, kSearchTime);
  const auto start = clock.now();
  auto too_late = [&] { return clock.now() - start > kSearchTime; };
  // The live texts are read cut, so the saved ones are compared cut as well: a locator saved
  // before texts were cut may hold more, and cutting what is already cut changes nothing.
  const corvane::TargetLocator wanted = cut_locator_texts(locator);

  auto windows = automation.top_level_windows();
  if (!windows) {
    return refuse(messages::kWindowListUnreadable);
  }
  std::vector<Candidate> candidates;
  for (platform::ElementPtr& window : *windows) {
    if (window == nullptr) {
      return refuse(messages::kWindowInfoUnreadable);
    }
    std::string title = read_name(automation, *window).value_or(std::string());
    if (!title_matches(wanted, title)) {
      continue;
    }
    auto process = automation.process_id(*window);
    if (!process) {
      return refuse(messages::kProcessUnreadable);
    }
    auto path = automation.process_image_path(*process);
    if (!path || *path != locator.program) {
      continue;
    }
    candidates.push_back({std::move(window), *process});
  }
  if (candidates.empty()) {
    return refuse(messages::kProgramWindowNotFound);
  }
  if (candidates.size() > 1) {
    return refuse(messages::kSeveralProgramWindows);
  }
  Candidate& candidate = candidates.front();
  auto handle = automation.native_window(*candidate.window);
  if (!handle) {
    return refuse(messages::kWindowHandleUnreadable);
  }

  // Depth-first through the whole window, the window element included: a second match means
  // the locator does not say which field is meant, so the search never stops at the first.
  const std::string normalized_class = normalize_class_name(wanted.className);
  std::vector<platform::ElementPtr> stack;
  stack.push_back(std::move(candidate.window));
  std::size_t examined = 0;
  platform::ElementPtr found;
  // Whether every child list could be read. Part of the window that could not be searched may
  // hold a second match, so a search with gaps never accepts the one it found.
  bool complete = true;
  while (!stack.empty()) {
    platform::ElementPtr element = std::move(stack.back());
    stack.pop_back();
    ++examined;
    if (examined > kSearchLimit || too_late()) {
      return refuse(messages::kSearchLimit);
    }
    bool matches =
        element_matches(automation, *element, wanted, candidate.process, normalized_class);
    if (matches && found != nullptr) {
      return refuse(messages::kSeveralElements);
    }
    auto child = automation.first_child(*element);
    while (true) {
      if (!child) {
        // Once the time is up every call to the other program fails, and what is left
        // unsearched is the limit's doing.
        if (too_late()) {
          return refuse(messages::kSearchLimit);
        }
        // Otherwise the rest of the window is still searched: a second match there refuses as
        // always, and without one the gap still keeps the match from being accepted (below).
        complete = false;
        break;
      }
      if (*child == nullptr) {
        break;
      }
      if (stack.size() > kSearchLimit || too_late()) {
        return refuse(messages::kSearchTimeout);
      }
      auto next = automation.next_sibling(**child);
      stack.push_back(std::move(*child));
      child = std::move(next);
    }
    if (matches) {
      found = std::move(element);
    }
  }
  if (found == nullptr) {
    return refuse(messages::kFieldNotFound);
  }
  if (!complete) {
    // Mostly a gap is a call limit running out: a request that checks the field first shares
    // one limit with this search, and it can end before this search's own three seconds, unseen
    // by the clock here. The search-limit message fits that, and for a program whose tree
    // cannot be read it still tells the user what helps, registering the field again.
    return refuse(messages::kSearchLimit);
  }

  std::string label = wanted.window + " · " + wanted.name;
  TargetBinding binding;
  binding.label = label;
  binding.description = label;
  binding.locator = locator;
  binding.element = std::move(found);
  binding.window = *handle;
  binding.processId = candidate.process;
  engine.bindings[index] = std::move(binding);
  return check_slot_target(engine, index);
}

}  // namespace sayloom::target
