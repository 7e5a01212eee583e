/*
 * Declares the Note record and its JSON conversions: readers from an already parsed simdjson
 * element or from whole text, each giving the value or a refusal message, a writer onto a
 * JsonWriter, and compact and pretty serializers.
 */
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json_writer.h"
#include "corvane/result.h"

namespace corvane {

struct Note {
  std::vector<std::string> labels;
  std::uint64_t id = 0;
  std::string title;
  std::string body;
  std::vector<std::uint8_t> tags;
  std::uint64_t revision = 0;

  bool operator==(const Note&) const = default;
};

Result<Note> read_note(simdjson::dom::element value);
Result<Note> read_note_json(std::string_view text);
void write_note(JsonWriter& out, const Note& value);
std::string serialize_note_compact(const Note& value);
std::string serialize_note_pretty(const Note& value);

}  // namespace corvane
