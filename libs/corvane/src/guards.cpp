#include "corvane/guards.h"

#include <algorithm>

#include "corvane/correction.h"
#include "corvane/messages.h"
#include "corvane/validation.h"

namespace corvane {
namespace {

Status fail(std::string_view message) {
  return std::unexpected(std::string(message));
}

}  // namespace

Status save_edited_text(Transcript& transcript, std::string text, std::uint64_t expected_revision) {
  // Staleness is tested first, so a stale edit is reported as stale whatever else is wrong.
  if (transcript.revision != expected_revision) {
    return fail(kStaleEditMessage);
  }
  if (Status status = validate_text_length(text); !status) {
    return status;
  }
  transcript.edited = std::move(text);
  transcript.revision = expected_revision + 1;
  return {};
}

Status apply_transcription(Transcript& transcript, std::string text,
                           std::uint64_t expected_revision, std::span<const Rule> rules) {
  if (transcript.revision != expected_revision) {
    return fail(kStaleTranscriptionMessage);
  }
  if (Status status = validate_text_length(text); !status) {
    return status;
  }
  std::string corrected = apply_correction_rules(text, rules);
  // A correction that grows the text past the limit would be stored but then refused by every
  // later save of the document; the received text is kept uncorrected instead.
  if (!validate_text_length(corrected)) {
    corrected = text;
  }
  if (corrected == text) {
    transcript.correction.reset();
  } else {
    transcript.correction = corrected;
  }
  transcript.edited = std::move(corrected);
  transcript.raw = std::move(text);
  transcript.revision = expected_revision + 1;
  return {};
}

Result<std::uint64_t> begin_delivery(Document& document, std::uint8_t slot,
                                     std::uint64_t binding_revision, std::uint64_t text_revision) {
  if (auto index = validate_slot_number(slot); !index) {
    return std::unexpected(std::move(index.error()));
  }
  if (document.delivery) {
    return std::unexpected(std::string(kDeliveryPendingMessage));
  }
  const auto found = std::find_if(document.slots.begin(), document.slots.end(),
                                  [slot](const Slot& s) { return s.number == slot; });
  // A saved document always holds the five slots; only a document that skipped validation
  // could lack one.
  if (found == document.slots.end()) {
    return std::unexpected(std::string(kSlotFormatMessage));
  }
  if (found->bindingRevision != binding_revision) {
    return std::unexpected(std::string(kBindingChangedMessage));
  }
  const std::uint64_t id = document.nextId;
  document.nextId = id + 1;
  document.delivery =
      Delivery{id, slot, text_revision, binding_revision, std::string(kDeliveryOpenStatus)};
  return id;
}

void clear_delivery(Document& document, bool succeeded, bool keys_may_have_arrived) {
  if (succeeded || !keys_may_have_arrived) {
    document.delivery.reset();
  }
}

}  // namespace corvane
