/*
 * Reads and writes Transcript records as JSON. kTranscriptSpec lists raw, correction, edited and
 * revision in position order, read_into sends each position to its field, and write_transcript
 * emits the same four keys in that order.
 */
#include "corvane/transcript.h"

#include "record_io.h"

namespace corvane {
namespace detail {

// The switch in read_into depends on this order. correction alone is marked kNullInObject.
constexpr RecordSpec<4> kTranscriptSpec{"struct Transcript",
                                        "struct Transcript with 4 elements",
                                        {{{"raw", Absent::kRequired},
                                          {"correction", Absent::kNullInObject},
                                          {"edited", Absent::kRequired},
                                          {"revision", Absent::kRequired}}}};

// Positions 0 to 2 have their own cases, and the default branch serves revision at position 3.
// order is passed down unchanged.
Status read_into(element value, Transcript& out, ObjectOrder order) {
  return read_record(value, kTranscriptSpec, order,
                     [&out, order](std::size_t index, element member) -> Status {
                       switch (index) {
                         case 0:
                           return read_into(member, out.raw, order);
                         case 1:
                           return read_into(member, out.correction, order);
                         case 2:
                           return read_into(member, out.edited, order);
                         default:
                           return read_into(member, out.revision, order);
                       }
                     });
}

}  // namespace detail

Result<Transcript> read_transcript(simdjson::dom::element value) {
  return detail::read_as<Transcript>(value);
}

Result<Transcript> read_transcript_json(std::string_view text) {
  return detail::read_text_as<Transcript>(text);
}

void write_transcript(JsonWriter& out, const Transcript& value) {
  out.begin_object();
  out.key("raw");
  out.string(value.raw);
  out.key("correction");
  // correction is written by detail::write_optional_text, not out.string like the other text
  // fields. The key itself is written in every case.
  detail::write_optional_text(out, value.correction);
  out.key("edited");
  out.string(value.edited);
  out.key("revision");
  out.uint64(value.revision);
  out.end_object();
}

std::string serialize_transcript_compact(const Transcript& value) {
  return detail::serialize_as<Transcript, write_transcript>(value, JsonWriter::Layout::kCompact);
}

std::string serialize_transcript_pretty(const Transcript& value) {
  return detail::serialize_as<Transcript, write_transcript>(value, JsonWriter::Layout::kPretty);
}

}  // namespace corvane
