#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/document.h"

namespace sayloom::protocol {

// The records of this header are plain values with no lock of their own: the runtime worker
// edits its view in place, and every other owner holds a copy (or a PublishedSnapshot).

// A status entry shown next to a slot, the microphone or the transcription provider.
struct Health {
  std::string color;  // "gray", "green", "yellow" or "red"
  std::string reason;
  std::uint64_t checkedAt = 0;  // milliseconds since 1970-01-01 00:00 UTC
  std::string scope;

  bool operator==(const Health&) const = default;
};

// Milliseconds since 1970-01-01 00:00 UTC on the system clock, fractions cut off; 0 for a
// clock set before 1970.
std::uint64_t now_unix_ms();

// A status stamped with now_unix_ms().
Health make_status(std::string_view color, std::string_view reason, std::string_view scope);
// The same with a given time, for callers that already read the clock and for tests.
Health make_status_at(std::uint64_t checked_at, std::string_view color, std::string_view reason,
                      std::string_view scope);

// One local speech model. The id and digest are constant texts of the model table, held by
// reference: they must outlive every entry (string literals do).
struct ModelEntry {
  std::string_view id;
  std::uint64_t bytes = 0;
  std::string_view sha256;  // 64 lower-case hexadecimal digits
  bool installed = false;

  bool operator==(const ModelEntry&) const = default;
};

// The published part of the microphone test. The empty test (no test) is the default value.
struct MicTestSnapshot {
  std::optional<std::string> id;  // none when no test exists
  std::uint64_t checkedAt = 0;
  std::uint32_t playId = 0;
  std::string phase;  // "", "recording", "ready", "playing" or "failed"
  std::string input;
  std::string output;
  float peak = 0.0F;
  bool sourceClipped = false;
  double seconds = 0.0;
  std::string error;

  bool operator==(const MicTestSnapshot&) const = default;
};

// Everything the page is shown. Members in the order the JSON writer emits them.
struct StateSnapshot {
  MicTestSnapshot micTest;
  std::optional<double> partialSeconds;
  bool widgetCollapsed = false;
  bool widget = false;
  std::uint8_t widgetSlot = 0;
  std::string widgetStatus;
  std::string widgetTarget;
  std::array<bool, 2> credentialPresent{};  // Groq, then Azure Speech
  std::optional<std::string> modelOperation;
  corvane::Document document;
  std::uint64_t sequence = 0;
  std::string activity;
  std::string message;
  std::string saveStatus;
  std::vector<Health> targets;  // slots 1 to 5 in order
  Health microphone;
  Health stt;
  std::vector<ModelEntry> models;
  std::uint64_t downloadBytes = 0;
  std::optional<std::string> downloadModel;
  std::string storagePath;
  std::optional<std::uint64_t> elapsedMs;
  std::vector<std::string> dirtyDrafts;

  bool operator==(const StateSnapshot&) const = default;
};

// JSON writers: compact, every member in declared order, absent optionals and non-finite
// floats as null, floats in the shortest form that reads back at their own width. Each appends
// to `out`. They cannot fail and may run on any thread.
void serialize_snapshot(const StateSnapshot& snapshot, std::string& out);
void serialize_health(const Health& health, std::string& out);
void serialize_model_entry(const ModelEntry& entry, std::string& out);
void serialize_mic_test_snapshot(const MicTestSnapshot& test, std::string& out);

// The whole snapshot as one JSON text (the body of a dispatch answer). The writer has no
// failure of its own; the error side is kept for callers that pass a writer's error on.
std::expected<std::string, std::string> snapshot_to_json(StateSnapshot snapshot);

// One publication: the snapshot and its JSON text, written once and shared by the "state"
// event and every reply that carries this publication. Copies share both; neither changes
// after make(). Immutable, so any thread may read it.
class PublishedSnapshot {
 public:
  // An empty publication: a default snapshot and its text.
  PublishedSnapshot();
  static PublishedSnapshot make(StateSnapshot snapshot);

  const StateSnapshot& snapshot() const { return *snapshot_; }
  // The JSON text of snapshot(): the "state" payload and the reply body.
  const std::string& json() const { return *json_; }
  const std::shared_ptr<const std::string>& shared_json() const { return json_; }
  std::uint64_t sequence() const { return snapshot_->sequence; }

 private:
  PublishedSnapshot(std::shared_ptr<const StateSnapshot> snapshot,
                    std::shared_ptr<const std::string> json)
      : snapshot_(std::move(snapshot)), json_(std::move(json)) {}

  std::shared_ptr<const StateSnapshot> snapshot_;
  std::shared_ptr<const std::string> json_;
};

// Event payloads. "state" is PublishedSnapshot::json().
// "notice": one JSON string.
std::string notice_payload(std::string_view message);
// "mic-meter": {"id", "peak", "rms", "seconds"}, members sorted by name; id null when absent.
std::string mic_meter_payload(std::optional<std::string_view> id, float peak, float rms,
                              double seconds);
// "wave": {"peak", "rms", "seconds"}.
std::string wave_payload(float peak, float rms, double seconds);

}  // namespace sayloom::protocol
