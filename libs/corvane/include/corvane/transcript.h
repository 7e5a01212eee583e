#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/json_writer.h"
#include "corvane/result.h"

namespace corvane {

// A text as recognised, as corrected by the rules and as edited by the user.
struct Transcript {
  std::string raw;
  std::optional<std::string> correction;
  std::string edited;
  std::uint64_t revision = 0;

  bool operator==(const Transcript&) const = default;
};

Result<Transcript> read_transcript(simdjson::dom::element value);
Result<Transcript> read_transcript_json(std::string_view text);
void write_transcript(JsonWriter& out, const Transcript& value);
std::string serialize_transcript_compact(const Transcript& value);
std::string serialize_transcript_pretty(const Transcript& value);

}  // namespace corvane
