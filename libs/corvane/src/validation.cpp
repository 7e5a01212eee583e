/*
 * Checks parsed settings and documents against fixed limits and returns an error Status with a
 * message from messages.h at the first failure. validate_document checks the document's shape and
 * slot numbering, then each note and task, and ends with validate_settings.
 * validate_cloud_transfer runs validate_settings and then adds provider-specific checks.
 */
#include "corvane/validation.h"

#include "corvane/messages.h"

namespace corvane {
namespace {

Status fail(std::string_view message) {
  return std::unexpected(std::string(message));
}

// The only model names validate_settings accepts. Any other name, including an empty one, fails
// with kProviderMessage.
bool is_allowed_model(std::string_view model) {
  return model == "groq" || model == "large-v3-turbo" || model == "small" || model == "azure";
}

bool is_region_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

}  // namespace

// For example, "가a" is four bytes with two continuation bytes, so it counts as two. Malformed
// input is counted by the same rule without any check.
std::size_t count_characters(std::string_view text) {
  // Every scalar value has exactly one byte that is not a continuation byte (0x80 to 0xBF).
  std::size_t continuation = 0;
  for (const char c : text) {
    continuation += (static_cast<unsigned char>(c) & 0xC0) == 0x80;
  }
  return text.size() - continuation;
}

// Turns a one-based slot number into a zero-based index: 1 gives 0 and kSlotCount gives kSlotCount
// - 1. Both 0 and anything above kSlotCount fail.
Result<std::size_t> validate_slot_number(std::uint8_t number) {
  if (number < 1 || number > kSlotCount) {
    return std::unexpected(std::string(kSlotRangeMessage));
  }
  return static_cast<std::size_t>(number - 1);
}

Status validate_text_length(std::string_view text) {
  // Most texts are short enough that their byte length already settles it.
  if (text.size() > kMaxTextCharacters && count_characters(text) > kMaxTextCharacters) {
    return fail(kTextLengthMessage);
  }
  return {};
}

Status validate_settings(const Settings& settings) {
  const MicrophoneSettings& microphone = settings.microphone;
  // Gain must lie in -12 to 12, and the device name may be at most 2048 bytes. A device id is
  // optional, but when present it must be 1 to 4096 bytes.
  if (microphone.gainDb < -12 || microphone.gainDb > 12 || microphone.deviceName.size() > 2048 ||
      (microphone.deviceId &&
       (microphone.deviceId->empty() || microphone.deviceId->size() > 4096))) {
    return fail(kMicrophoneRangeMessage);
  }
  if (!is_allowed_model(settings.model)) {
    return fail(kProviderMessage);
  }
  const std::string& region = settings.cloud.azureRegion;
  // An empty region passes here. Only validate_cloud_transfer refuses it, and only for the azure
  // model.
  if (!region.empty()) {
    bool valid = region.size() <= 40;
    for (const char c : region) {
      valid = valid && is_region_byte(c);
    }
    if (!valid) {
      return fail(kAzureRegionFormatMessage);
    }
  }
  return {};
}

Status validate_cloud_transfer(const Settings& settings) {
  if (Status status = validate_settings(settings); !status) {
    return status;
  }
  if (settings.model == "azure") {
    if (!settings.cloud.azureEnabled) {
      return fail(kAzureDisabledMessage);
    }
    if (settings.cloud.azureRegion.empty()) {
      return fail(kAzureRegionMissingMessage);
    }
  }
  if (settings.model == "groq" && !settings.cloud.groqEnabled) {
    return fail(kGroqDisabledMessage);
  }
  return {};
}

Status validate_document(const Document& document) {
  if (document.schemaVersion != 1 || document.slots.size() != kSlotCount ||
      document.tasks.size() > kMaxTasks || document.notes.size() > kMaxNotes) {
    return fail(kDocumentFormatMessage);
  }
  // Slots must be stored in order, with slot i holding number i + 1.
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    if (document.slots[i].number != i + 1) {
      return fail(kSlotFormatMessage);
    }
  }
  for (const Note& note : document.notes) {
    if (Status status = validate_text_length(note.body); !status) {
      return status;
    }
    for (const std::uint8_t tag : note.tags) {
      if (auto index = validate_slot_number(tag); !index) {
        return std::unexpected(std::move(index.error()));
      }
    }
  }
  for (const Task& task : document.tasks) {
    if (Status status = validate_text_length(task.transcript.edited); !status) {
      return status;
    }
    if (task.slot) {
      if (auto index = validate_slot_number(*task.slot); !index) {
        return std::unexpected(std::move(index.error()));
      }
    }
  }
  return validate_settings(document.settings);
}

}  // namespace corvane
