/*
 * Types a transcript into a registered slot target or into the current field and records each
 * attempt in the document history. handle_deliver and auto_deliver follow one sequence: refuse
 * early on any stale or unsafe condition, open a delivery and append a history entry, save and
 * publish before any key is sent, type the text, close the delivery with the outcome, set the
 * entry's status and save again. run_automatic_delivery checks whether an automatic delivery still
 * applies, shows a delivering status, picks one of the two by slot number and always ends by
 * clearing the current-field engine.
 */
#include "runtime/delivery.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "corvane/guards.h"
#include "corvane/result.h"
#include "corvane/text.h"
#include "corvane/validation.h"
#include "runtime/documents.h"
#include "runtime/publish.h"
#include "runtime/runtime_state.h"
#include "runtime/targets.h"

namespace sayloom::runtime {

using corvane::refuse;

namespace {

// Deliveries are refused once history holds this many entries; nothing is trimmed to make room.
constexpr std::size_t kMaxHistoryForDelivery = 1000;
constexpr auto kRepeatWindow = std::chrono::seconds(2);

corvane::HistoryEntry* entry_with_id(corvane::Document& document, std::uint64_t id) {
  auto found = std::ranges::find(document.history, id, &corvane::HistoryEntry::id);
  return found == document.history.end() ? nullptr : &*found;
}

// Does nothing when no entry has this id.
void set_entry_status(corvane::Document& document, std::uint64_t id, std::string status) {
  if (corvane::HistoryEntry* entry = entry_with_id(document, id)) {
    entry->status = std::move(status);
  }
}

std::string held_slot_status(std::string_view message) {
  return std::string(kSlotDeliveryHeld) + ": " + std::string(message);
}

std::string held_field_status(std::string_view message) {
  return std::string(kFieldDeliveryHeldPrefix) + std::string(message);
}

}  // namespace

bool is_blank_text(std::string_view text) {
  return corvane::trim_white_space(text).empty();
}

std::string delivered_message(std::uint8_t slot) {
  return "슬롯 " + std::to_string(slot) +
         " 키 전송 완료. 다음 슬롯을 선택해 입력할 수 있습니다. Enter는 보내지 않았습니다.";
}

// Worked case: same slot, task, revision and binding, last accepted at t; at t+1.5s this is a
// repeat, at t+2s it is not, as the window is strict. Any differing key returns false at once; two
// absent task ids compare equal.
bool is_repeated_delivery(std::uint8_t slot, std::optional<std::uint64_t> task_id,
                          std::uint64_t revision, std::uint64_t binding_revision,
                          const LastDelivery& last, MonotonicInstant now) {
  if (last.slot != slot || last.taskId != task_id || last.revision != revision ||
      last.bindingRevision != binding_revision) {
    return false;
  }
  // A clock that reads earlier than the last acceptance cannot prove the two apart.
  return now < last.acceptedAt || now - last.acceptedAt < kRepeatWindow;
}

corvane::Transcript clone_transcript(const corvane::Transcript& transcript) {
  return corvane::Transcript{
      .raw = transcript.raw,
      .correction = transcript.correction,
      .edited = transcript.edited,
      .revision = transcript.revision,
  };
}

// The locator goes through clone_target_locator when present; an absent locator stays absent.
corvane::Slot clone_slot(const corvane::Slot& slot) {
  return corvane::Slot{
      .number = slot.number,
      .name = slot.name,
      .bindingRevision = slot.bindingRevision,
      .locator = slot.locator ? std::optional(clone_target_locator(*slot.locator)) : std::nullopt,
  };
}

// The refusals run in order: recording, an unsaved draft, a generation raised since the request
// was stamped (a later cancel, capture or unbind), an invalid slot, then the task and text checks.
std::expected<void, std::string> handle_deliver(RuntimeState& state, protocol::Deliver request,
                                                std::uint64_t generation) {
  corvane::Document& document = state.view.document;
  if (state.activeCapture) {
    return refuse(kDeliverWhileRecordingMessage);
  }
  // Without a task id the draft checked is the one for the current transcript.
  const std::string draft_key = request.taskId ? task_draft_key(*request.taskId) : "current";
  if (has_draft(state.view, draft_key)) {
    return refuse(kDeliverDraftMessage);
  }
  if (generation != state.bridge.generation->load()) {
    return refuse(kDeliverOvertakenMessage);
  }
  auto index = corvane::validate_slot_number(request.slot);
  if (!index) {
    return std::unexpected(std::move(index.error()));
  }
  const std::uint64_t slot_binding = document.slots.at(*index).bindingRevision;

  const corvane::Transcript* transcript = &document.current;
  if (request.taskId) {
    auto task = std::ranges::find(document.tasks, *request.taskId, &corvane::Task::id);
    if (task == document.tasks.end()) {
      return refuse(kDeliverNoTaskMessage);
    }
    // Only a task meant for this very slot must still match the slot's registration; a task
    // of another slot, or of none, is simply typed here.
    if (task->slot == request.slot && task->bindingRevision != slot_binding) {
      return refuse(kDeliverTaskRebindMessage);
    }
    transcript = &task->transcript;
  }
  // A different revision means the text changed after the requester saw it.
  if (transcript->revision != request.revision) {
    return refuse(kDeliverTextChangedMessage);
  }
  corvane::Transcript entry_transcript = clone_transcript(*transcript);
  std::string text = transcript->edited;
  if (is_blank_text(text)) {
    return refuse(kDeliverEmptyMessage);
  }

  // The target check's own error is returned unchanged.
  if (auto checked = handle_check_target(state, protocol::CheckTarget{request.slot}, generation);
      !checked) {
    return checked;
  }
  // The check has just used the slot table, so it is there.
  TargetTable* engine = *input_targets(state);
  const MonotonicInstant now = state.services.clock->monotonic_now();
  // A refused repeat returns before lastDelivery is rewritten, so the two-second window keeps
  // counting from the first acceptance.
  if (state.lastDelivery && is_repeated_delivery(request.slot, request.taskId, request.revision,
                                                 slot_binding, *state.lastDelivery, now)) {
    return refuse(kDeliverRepeatMessage);
  }
  // Written before the history cap and begin_delivery, so a delivery refused by either still
  // blocks an identical request for two seconds.
  state.lastDelivery = LastDelivery{
      .taskId = request.taskId,
      .revision = request.revision,
      .bindingRevision = slot_binding,
      .slot = request.slot,
      .acceptedAt = now,
  };
  if (document.history.size() >= kMaxHistoryForDelivery) {
    return refuse(kDeliverHistoryFullMessage);
  }
  auto opened = corvane::begin_delivery(document, request.slot, slot_binding, request.revision);
  if (!opened) {
    return std::unexpected(std::move(opened.error()));
  }
  const std::uint64_t delivery_id = *opened;

  // An unbound slot leaves targetInfo empty.
  const std::optional<TargetBindingInfo> bound = engine->binding(*index);
  document.history.push_back(corvane::HistoryEntry{
      .id = delivery_id,
      .createdAt = now_unix_ms(state),
      .transcript = std::move(entry_transcript),
      .target = clone_slot(document.slots.at(*index)),
      .targetInfo = bound ? bound->description : std::string(),
      .status = std::string(kSlotDeliveryStarted),
  });
  if (auto saved = save_and_publish(state); !saved) {
    // Nothing was typed. Keeping the delivery open would make the user acknowledge a delivery
    // that never happened, and a later save would write "sending started" for it: close it
    // and record the entry as held, before any key.
    corvane::clear_delivery(document, false, false);
    set_entry_status(document, delivery_id, held_slot_status(saved.error()));
    return saved;
  }

  // deliver_text sets `sent` when keys may have gone out. Three outcomes follow: typed is accepted
  // and green; failed but sent is maybe-sent and yellow; failed and unsent is held and yellow.
  bool sent = false;
  std::expected<void, std::string> typed =
      engine->deliver_text(*index, text, *state.bridge.generation, generation, sent);
  // Closed with both the result and `sent`, before the entry status and slot health are set.
  corvane::clear_delivery(document, typed.has_value(), sent);
  protocol::Health& status = state.view.targets.at(*index);
  if (typed) {
    set_entry_status(document, delivery_id, std::string(kSlotDeliveryAccepted));
    status = make_status(state, "green", kDeliveredReason, kDeliveredScope);
    state.view.message = delivered_message(request.slot);
  } else if (sent) {
    set_entry_status(document, delivery_id,
                     std::string(kSlotDeliveryMaybeSent) + ": " + typed.error());
    status = make_status(state, "yellow", kMaybeSentReason, kMaybeSentScope);
    state.view.message = typed.error();
  } else {
    set_entry_status(document, delivery_id, held_slot_status(typed.error()));
    status = make_status(state, "yellow", typed.error(), kHeldScope);
    state.view.message = typed.error();
  }
  // An error from this second save is returned in place of the typing result.
  if (auto saved = save_and_publish(state); !saved) {
    return saved;
  }
  return typed;
}

// Drops the pending delivery whatever its id or outcome.
std::expected<void, std::string> handle_acknowledge(RuntimeState& state) {
  state.view.document.delivery.reset();
  state.view.message = kAcknowledgedMessage;
  return save_and_publish(state);
}

std::expected<void, std::string> auto_deliver(RuntimeState& state, std::uint64_t generation) {
  if (!state.currentFieldEngine) {
    return refuse(kNoCurrentFieldMessage);
  }
  TargetTable& engine = *state.currentFieldEngine;
  // Index 0 is the current field's only target.
  if (auto checked = engine.check_slot_target(0); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  corvane::Document& document = state.view.document;
  std::string text = document.current.edited;
  if (is_blank_text(text)) {
    return refuse(kEmptyTranscriptionMessage);
  }
  if (document.history.size() >= kMaxHistoryForDelivery) {
    return refuse(kFieldHistoryFullMessage);
  }
  const std::optional<TargetBindingInfo> bound = engine.binding(0);
  std::string target_info = bound ? bound->description : std::string();

  // The current field has no slot and no binding revision, so it opens the delivery itself
  // rather than through begin_delivery, which accepts slots 1 to 5 only.
  if (document.delivery) {
    // Only one delivery may be open at a time.
    return refuse(kFieldDeliveryPendingMessage);
  }
  // Takes the next id and advances the counter, as begin_delivery would.
  const std::uint64_t delivery_id = document.nextId++;
  document.delivery = corvane::Delivery{
      .id = delivery_id,
      .slot = 0,
      .textRevision = document.current.revision,
      .bindingRevision = 0,
      .status = std::string(kFieldDeliveryOpenStatus),
  };
  document.history.push_back(corvane::HistoryEntry{
      .id = delivery_id,
      .createdAt = now_unix_ms(state),
      .transcript = clone_transcript(document.current),
      .target = std::nullopt,
      .targetInfo = std::move(target_info),
      .status = std::string(kFieldDeliveryStarted),
  });
  if (auto saved = save_and_publish(state); !saved) {
    // As in handle_deliver: no key was sent, so nothing may stay pending.
    corvane::clear_delivery(document, false, false);
    set_entry_status(document, delivery_id, held_field_status(saved.error()));
    return saved;
  }

  bool sent = false;
  std::expected<void, std::string> typed =
      engine.deliver_text(0, text, *state.bridge.generation, generation, sent);
  corvane::clear_delivery(document, typed.has_value(), sent);
  // Only two statuses here: `sent` reaches clear_delivery, but a failed send is recorded as held
  // either way.
  set_entry_status(document, delivery_id,
                   typed ? std::string(kFieldDeliveryAccepted) : held_field_status(typed.error()));
  if (auto saved = save_and_publish(state); !saved) {
    return saved;
  }
  return typed;
}

// `can_apply` false means the text was edited, and nothing is typed. Every path sets activity, the
// widget status and, on failure, the message.
void run_automatic_delivery(RuntimeState& state, const AutoDelivery& delivery, bool can_apply) {
  std::expected<void, std::string> outcome;
  if (!can_apply) {
    outcome = refuse(kAutoHeldEditedMessage);
  } else {
    // A raised generation means a cancel, capture or unbind came after the automatic delivery was
    // planned.
    bool changed = delivery.generation != state.bridge.generation->load();
    if (delivery.slot != 0) {
      const auto& slots = state.view.document.slots;
      // Slot numbers start at 1: slot 3 is index 2. A number past the table, or a rebound slot,
      // counts as changed.
      const std::size_t index = delivery.slot - 1u;
      changed = changed || index >= slots.size() ||
                slots[index].bindingRevision != delivery.bindingRevision;
    }
    if (changed) {
      outcome = refuse(kAutoHeldChangedMessage);
    } else {
      state.view.widgetStatus = kDeliveringStatus;
      state.view.activity = kDeliveringStatus;
      // Published before typing so the delivering status is visible while keys are sent.
      publish_state(state);
      if (delivery.slot == 0) {
        outcome = auto_deliver(state, delivery.generation);
      } else {
        // The revision is read now from the current transcript, so handle_deliver's revision check
        // compares it with itself; edits are caught by `can_apply` instead.
        outcome =
            handle_deliver(state,
                           protocol::Deliver{.slot = delivery.slot,
                                             .taskId = std::nullopt,
                                             .revision = state.view.document.current.revision},
                           delivery.generation);
      }
    }
  }
  state.view.activity = "대기";
  if (outcome) {
    state.view.widgetStatus = kAutoSentWidgetStatus;
  } else {
    state.view.widgetStatus = kAutoHeldWidgetStatus;
    state.view.message = outcome.error();
  }
  // Cleared on every path, so a later auto_deliver without a new engine is refused with
  // kNoCurrentFieldMessage.
  state.currentFieldEngine.reset();
}

}  // namespace sayloom::runtime
