#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/delivery.h"
#include "corvane/history.h"
#include "corvane/json_writer.h"
#include "corvane/note.h"
#include "corvane/result.h"
#include "corvane/settings.h"
#include "corvane/slot.h"
#include "corvane/task.h"
#include "corvane/transcript.h"

namespace corvane {

// An outer window position on the screen, in physical pixels.
struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;

  bool operator==(const Position&) const = default;
};

// Everything the user keeps: the one saved document.
struct Document {
  std::optional<Position> widgetPosition;
  bool alwaysOnTop = false;
  std::vector<HistoryEntry> history;
  std::uint32_t schemaVersion = 0;
  std::uint64_t nextId = 0;
  Transcript current;
  std::vector<Task> tasks;
  std::vector<Note> notes;
  std::vector<Slot> slots;
  Settings settings;
  std::optional<Delivery> delivery;

  bool operator==(const Document&) const = default;
};

Result<Document> read_document(simdjson::dom::element value);
// Reads a whole state file: one Document value with only JSON whitespace around it.
Result<Document> read_document_json(std::string_view text);
// The same with a caller's parser, so repeated reads reuse its buffers.
Result<Document> read_document_json(simdjson::dom::parser& parser, std::string_view text);

void write_document(JsonWriter& out, const Document& value);
// A size in bytes that the written document rarely exceeds, for reserving the output buffer
// once instead of growing it while writing.
std::size_t estimate_document_json_size(const Document& value);
// The layout of the document inside a state snapshot.
std::string serialize_document_compact(const Document& value);
// The layout of the state file and the exports; no line feed after the closing brace.
std::string serialize_document_pretty(const Document& value);

}  // namespace corvane
