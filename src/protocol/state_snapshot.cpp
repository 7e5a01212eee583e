/*
 * Turns the protocol records into compact JSON and builds the event payloads. Each record has a
 * private write_* function that emits its members through a corvane JsonWriter. The public
 * serialize_* functions wrap these with append_with_writer, so the output continues after the
 * caller's existing text. PublishedSnapshot::make serializes a snapshot once and keeps the
 * snapshot and its text behind shared pointers, so every copy shares both. The status helpers
 * stamp Health records with the system clock in Unix milliseconds.
 */
#include "protocol/state_snapshot.h"

#include <chrono>
#include <utility>

#include "corvane/json_writer.h"

namespace sayloom::protocol {
namespace {

using corvane::JsonWriter;

void write_health(JsonWriter& out, const Health& health) {
  out.begin_object();
  out.key("color");
  out.string(health.color);
  out.key("reason");
  out.string(health.reason);
  out.key("checkedAt");
  out.uint64(health.checkedAt);
  out.key("scope");
  out.string(health.scope);
  out.end_object();
}

void write_model_entry(JsonWriter& out, const ModelEntry& entry) {
  out.begin_object();
  out.key("id");
  out.string(entry.id);
  out.key("bytes");
  out.uint64(entry.bytes);
  out.key("sha256");
  out.string(entry.sha256);
  out.key("installed");
  out.boolean(entry.installed);
  out.end_object();
}

// Used for every optional string member. An absent value gives null, while a present empty string
// stays "" (a test case checks this difference).
void write_optional_text(JsonWriter& out, const std::optional<std::string>& text) {
  if (text) {
    out.string(*text);
  } else {
    out.null();
  }
}

void write_mic_test(JsonWriter& out, const MicTestSnapshot& test) {
  out.begin_object();
  out.key("id");
  write_optional_text(out, test.id);
  out.key("checkedAt");
  out.uint64(test.checkedAt);
  out.key("playId");
  // playId is a 32-bit field written through the 64-bit integer call; the widening never changes
  // its value.
  out.uint64(test.playId);
  out.key("phase");
  out.string(test.phase);
  out.key("input");
  out.string(test.input);
  out.key("output");
  out.string(test.output);
  out.key("peak");
  // Written at float width, so 0.1F prints as 0.1 and not as the longer double expansion of the
  // same bits.
  out.float32(test.peak);
  out.key("sourceClipped");
  out.boolean(test.sourceClipped);
  out.key("seconds");
  out.float64(test.seconds);
  out.key("error");
  out.string(test.error);
  out.end_object();
}

// The member order here is the wire order and must follow StateSnapshot's declaration; a test
// compares the whole default output character by character.
void write_snapshot(JsonWriter& out, const StateSnapshot& s) {
  out.begin_object();
  out.key("micTest");
  write_mic_test(out, s.micTest);
  out.key("partialSeconds");
  if (s.partialSeconds) {
    out.float64(*s.partialSeconds);  // null when not finite
  } else {
    out.null();
  }
  out.key("widgetCollapsed");
  out.boolean(s.widgetCollapsed);
  out.key("widget");
  out.boolean(s.widget);
  out.key("widgetSlot");
  out.uint64(s.widgetSlot);
  out.key("widgetStatus");
  out.string(s.widgetStatus);
  out.key("widgetTarget");
  out.string(s.widgetTarget);
  out.key("credentialPresent");
  out.begin_array();
  // The array type fixes the size at two, so both entries are written by index and their order is
  // kept.
  out.boolean(s.credentialPresent[0]);
  out.boolean(s.credentialPresent[1]);
  out.end_array();
  out.key("modelOperation");
  write_optional_text(out, s.modelOperation);
  out.key("document");
  // The document is written into the same writer, so it keeps the compact layout of the
  // surrounding text.
  corvane::write_document(out, s.document);
  out.key("sequence");
  out.uint64(s.sequence);
  out.key("activity");
  out.string(s.activity);
  out.key("message");
  out.string(s.message);
  out.key("saveStatus");
  out.string(s.saveStatus);
  out.key("targets");
  out.begin_array();
  for (const Health& target : s.targets) {
    write_health(out, target);
  }
  out.end_array();
  out.key("microphone");
  write_health(out, s.microphone);
  out.key("stt");
  write_health(out, s.stt);
  out.key("models");
  out.begin_array();
  for (const ModelEntry& model : s.models) {
    write_model_entry(out, model);
  }
  out.end_array();
  out.key("downloadBytes");
  out.uint64(s.downloadBytes);
  out.key("downloadModel");
  write_optional_text(out, s.downloadModel);
  out.key("storagePath");
  out.string(s.storagePath);
  out.key("elapsedMs");
  if (s.elapsedMs) {
    out.uint64(*s.elapsedMs);
  } else {
    out.null();
  }
  out.key("dirtyDrafts");
  out.begin_array();
  for (const std::string& key : s.dirtyDrafts) {
    out.string(key);
  }
  out.end_array();
  out.end_object();
}

// Runs `write` with a compact writer that continues `out`, so the text is appended in place
// instead of being written elsewhere and copied.
template <typename Write>
void append_with_writer(std::string& out, Write&& write) {
  JsonWriter writer(JsonWriter::Layout::kCompact);
  writer.buffer().swap(out);
  write(writer);
  // Assigning the taken buffer gives the caller back its old text plus what write added.
  out = writer.take();
}

// Everything in a snapshot besides the document stays within a few kilobytes; reserving it
// with the document's estimate lets the text be written without growing the buffer.
constexpr std::size_t kSnapshotOverhead = 4096;

}  // namespace

std::uint64_t now_unix_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // The check stops a negative count from a clock set before the epoch from wrapping to a value
  // near 2^64 in the unsigned cast.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

Health make_status_at(std::uint64_t checked_at, std::string_view color, std::string_view reason,
                      std::string_view scope) {
  // The braces follow Health's member order, so checked_at goes third even though it is the first
  // parameter.
  return Health{std::string(color), std::string(reason), checked_at, std::string(scope)};
}

Health make_status(std::string_view color, std::string_view reason, std::string_view scope) {
  return make_status_at(now_unix_ms(), color, reason, scope);
}

void serialize_snapshot(const StateSnapshot& snapshot, std::string& out) {
  append_with_writer(out, [&](JsonWriter& writer) {
    // Reserves the existing text plus the document estimate plus the fixed overhead. For example,
    // a 20-byte prefix and a 10000-byte estimate reserve 14116 bytes.
    writer.reserve(writer.text().size() + corvane::estimate_document_json_size(snapshot.document) +
                   kSnapshotOverhead);
    write_snapshot(writer, snapshot);
  });
}

void serialize_health(const Health& health, std::string& out) {
  append_with_writer(out, [&](JsonWriter& writer) { write_health(writer, health); });
}

void serialize_model_entry(const ModelEntry& entry, std::string& out) {
  append_with_writer(out, [&](JsonWriter& writer) { write_model_entry(writer, entry); });
}

void serialize_mic_test_snapshot(const MicTestSnapshot& test, std::string& out) {
  append_with_writer(out, [&](JsonWriter& writer) { write_mic_test(writer, test); });
}

std::expected<std::string, std::string> snapshot_to_json(StateSnapshot snapshot) {
  std::string text;
  // serialize_snapshot enlarges this reservation itself; the returned expected always holds the
  // text.
  text.reserve(128);
  serialize_snapshot(snapshot, text);
  return text;
}

// Even the default publication holds serialized text, so json() always has a string to refer to.
PublishedSnapshot::PublishedSnapshot() : PublishedSnapshot(make(StateSnapshot{})) {}

PublishedSnapshot PublishedSnapshot::make(StateSnapshot snapshot) {
  auto json = std::make_shared<std::string>();
  // The text must be written before snapshot is moved into the shared pointer below, because the
  // move leaves the local snapshot in an unspecified state.
  serialize_snapshot(snapshot, *json);
  return PublishedSnapshot(std::make_shared<const StateSnapshot>(std::move(snapshot)),
                           std::move(json));
}

std::string notice_payload(std::string_view message) {
  std::string out;
  // The payload is a single quoted and escaped JSON string, not an object.
  corvane::append_json_string(out, message);
  return out;
}

std::string mic_meter_payload(std::optional<std::string_view> id, float peak, float rms,
                              double seconds) {
  // Unlike the serialize_* functions, this starts a fresh writer and returns a new string instead
  // of appending.
  JsonWriter out(JsonWriter::Layout::kCompact);
  out.begin_object();
  out.key("id");
  if (id) {
    out.string(*id);
  } else {
    out.null();
  }
  out.key("peak");
  out.float32(peak);
  out.key("rms");
  out.float32(rms);
  out.key("seconds");
  out.float64(seconds);
  out.end_object();
  return out.take();
}

std::string wave_payload(float peak, float rms, double seconds) {
  JsonWriter out(JsonWriter::Layout::kCompact);
  out.begin_object();
  out.key("peak");
  out.float32(peak);
  out.key("rms");
  out.float32(rms);
  out.key("seconds");
  out.float64(seconds);
  out.end_object();
  return out.take();
}

}  // namespace sayloom::protocol
