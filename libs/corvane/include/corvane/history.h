/*
 * Declares the record kept in the saved document's history list, with the same helpers as the
 * other records: read from a parsed element or from JSON text, written through a JsonWriter, or
 * serialized in compact or pretty layout.
 */
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/json_writer.h"
#include "corvane/result.h"
#include "corvane/slot.h"
#include "corvane/transcript.h"

namespace corvane {

// One saved edit or delivery.
struct HistoryEntry {
  std::uint64_t id = 0;
  std::uint64_t createdAt = 0;
  Transcript transcript;
  std::optional<Slot> target;
  std::string targetInfo;
  std::string status;

  // Defaulted equality compares every member, including the nested transcript and the optional
  // slot.
  bool operator==(const HistoryEntry&) const = default;
};

Result<HistoryEntry> read_history_entry(simdjson::dom::element value);
Result<HistoryEntry> read_history_entry_json(std::string_view text);
void write_history_entry(JsonWriter& out, const HistoryEntry& value);
std::string serialize_history_entry_compact(const HistoryEntry& value);
std::string serialize_history_entry_pretty(const HistoryEntry& value);

}  // namespace corvane
