#pragma once

// The recording or transcription in progress.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "corvane/settings.h"

namespace sayloom::runtime {

// A note recording: the note to append the transcription to and its revision at the start.
struct NoteTarget {
  std::uint64_t id = 0;
  std::uint64_t revision = 0;
};

// Where a widget recording types its result: slot 0 (the field focused at the start) or 1 to 5,
// that slot's binding revision then (0 for slot 0), and the generation of the request.
struct AutoDelivery {
  std::uint8_t slot = 0;
  std::uint64_t bindingRevision = 0;
  std::uint64_t generation = 0;
};

// Present in RuntimeState::session exactly while the runtime is busy recording or
// transcribing. Runtime worker thread only.
struct RecordingSession {
  std::optional<NoteTarget> noteTarget;
  std::optional<AutoDelivery> autoDelivery;
  // The settings and, when correction was on, the rules at the start; later changes of the
  // settings do not reach this recording.
  corvane::Settings settingsCopy;
  std::vector<corvane::Rule> rulesCopy;
  // The Bridge's cancel flag itself, shared with the transcription job.
  std::shared_ptr<std::atomic<bool>> cancelFlag;
  std::uint64_t recordingId = 0;
  std::uint64_t baseRevision = 0;
  bool prepared = false;
  bool cancelled = false;
};

}  // namespace sayloom::runtime
