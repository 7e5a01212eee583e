#include "runtime/targets.h"

#include <string>
#include <utility>

#include "corvane/defaults.h"
#include "corvane/result.h"
#include "corvane/validation.h"

namespace sayloom::runtime {

using corvane::refuse;

std::vector<protocol::Health> initial_target_statuses(std::size_t count, std::uint64_t now_ms) {
  return std::vector<protocol::Health>(
      count, protocol::make_status_at(now_ms, "gray",
                                      "입력칸을 등록하세요. 재시작 후에는 재등록이 필요합니다.",
                                      "실행 중 UIA 대상"));
}

corvane::TargetLocator clone_target_locator(const corvane::TargetLocator& locator) {
  return locator;
}

CommandResult handle_capture(RuntimeState& state, protocol::Capture request,
                             std::uint64_t generation) {
  // Every capture, unbind and cancel raises the counter when it is queued, so a capture that
  // waited behind a later one of them is stale, whatever else is wrong with it.
  if (generation != state.bridge.generation->load()) {
    return refuse(kCaptureOvertakenMessage);
  }
  auto index = corvane::validate_slot_number(request.slot);
  if (!index) {
    return std::unexpected(std::move(index.error()));
  }
  auto engine = input_targets(state);
  if (!engine) {
    return std::unexpected(std::move(engine.error()));
  }
  auto label = (*engine)->register_focused_target(*index, *state.bridge.generation, generation);
  if (!label) {
    state.view.targets.at(*index) =
        make_status(state, "yellow", label.error(), kCaptureRefusedScope);
    return std::unexpected(std::move(label.error()));
  }
  // The engine holds the new binding now; its description and locator are what is kept.
  const std::optional<TargetBindingInfo> bound = (*engine)->binding(*index);
  corvane::Slot& slot = state.view.document.slots.at(*index);
  ++slot.bindingRevision;
  slot.name = std::move(*label);
  slot.locator = bound ? std::optional(clone_target_locator(bound->locator)) : std::nullopt;
  state.view.targets.at(*index) =
      make_status(state, "green", bound ? bound->description : std::string(), kCapturedScope);
  // A failed save keeps the binding in memory; the next successful save writes it.
  return save_and_publish(state);
}

CommandResult handle_guided_capture(RuntimeState&, protocol::GuidedCapture) {
  return refuse(kGuidedCaptureHereMessage);
}

CommandResult handle_unbind(RuntimeState& state, protocol::Unbind request) {
  auto index = corvane::validate_slot_number(request.slot);
  if (!index) {
    return std::unexpected(std::move(index.error()));
  }
  auto engine = input_targets(state);
  if (!engine) {
    return std::unexpected(std::move(engine.error()));
  }
  (*engine)->clear_binding(*index);
  corvane::Slot& slot = state.view.document.slots.at(*index);
  slot.locator.reset();
  ++slot.bindingRevision;
  slot.name = corvane::default_slot_name(request.slot);
  state.view.targets.at(*index) = make_status(state, "gray", kUnboundReason, kUnboundScope);
  return save_and_publish(state);
}

CommandResult handle_check_target(RuntimeState& state, protocol::CheckTarget request,
                                  std::uint64_t generation) {
  auto index = corvane::validate_slot_number(request.slot);
  if (!index) {
    return std::unexpected(std::move(index.error()));
  }
  auto engine = input_targets(state);
  if (!engine) {
    return std::unexpected(std::move(engine.error()));
  }
  // The check and the search after it share one limit: the answer comes within it.
  std::unique_ptr<RequestLimit> limit = (*engine)->limit_request();
  std::expected<std::string, std::string> outcome = (*engine)->check_slot_target(*index);
  if (!outcome) {
    const std::optional<corvane::TargetLocator>& saved =
        state.view.document.slots.at(*index).locator;
    // The check's own message only matters when there is nothing to find the field with.
    if (saved) {
      outcome = (*engine)->refind_target(*index, clone_target_locator(*saved));
    }
  }
  if (generation != state.bridge.generation->load()) {
    return refuse(kCheckOvertakenMessage);
  }
  if (!outcome) {
    state.view.targets.at(*index) =
        make_status(state, "yellow", outcome.error(), kCheckFailedScope);
    return std::unexpected(std::move(outcome.error()));
  }
  state.view.targets.at(*index) = make_status(state, "green", *outcome, kCheckedScope);
  return {};
}

}  // namespace sayloom::runtime
