#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "corvane/document.h"
#include "corvane/result.h"
#include "corvane/settings.h"
#include "corvane/transcript.h"

namespace corvane {

// Stores the user's edit when `expected_revision` is still the stored one; raises the revision.
// On failure nothing changes.
Status save_edited_text(Transcript& transcript, std::string text, std::uint64_t expected_revision);

// Stores a new transcription result corrected by `rules`; raises the revision. On failure
// nothing changes.
Status apply_transcription(Transcript& transcript, std::string text,
                           std::uint64_t expected_revision, std::span<const Rule> rules);

// Opens the pending delivery into slot 1 to 5 and returns its id, taken from nextId.
Result<std::uint64_t> begin_delivery(Document& document, std::uint8_t slot,
                                     std::uint64_t binding_revision, std::uint64_t text_revision);

// Closes the pending delivery unless the attempt failed after keys may have reached the target.
void clear_delivery(Document& document, bool succeeded, bool keys_may_have_arrived);

}  // namespace corvane
