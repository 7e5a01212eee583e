/*
 * Reads and writes Note records as JSON. Reading goes through read_record with kNoteSpec, which
 * turns each member name or array position into an index that the lambda hands to the matching
 * member reader. Writing emits the six members as an object in the spec's order, and the public
 * serializers differ only in layout.
 */
#include "corvane/note.h"

#include "record_io.h"

namespace corvane {
namespace detail {

// Only labels may be absent and then keeps the Note's default; since the array form fills
// positions from the front and revision is required, an array must still hold all six.
constexpr RecordSpec<6> kNoteSpec{"struct Note",
                                  "struct Note with 6 elements",
                                  {{{"labels", Absent::kDefault},
                                    {"id", Absent::kRequired},
                                    {"title", Absent::kRequired},
                                    {"body", Absent::kRequired},
                                    {"tags", Absent::kRequired},
                                    {"revision", Absent::kRequired}}}};

// Indices follow kNoteSpec's order; the default branch is index 5, revision.
Status read_into(element value, Note& out, ObjectOrder order) {
  return read_record(value, kNoteSpec, order,
                     [&out, order](std::size_t index, element member) -> Status {
                       switch (index) {
                         case 0:
                           return read_into(member, out.labels, order);
                         case 1:
                           return read_into(member, out.id, order);
                         case 2:
                           return read_into(member, out.title, order);
                         case 3:
                           return read_into(member, out.body, order);
                         case 4:
                           return read_into(member, out.tags, order);
                         default:
                           return read_into(member, out.revision, order);
                       }
                     });
}

}  // namespace detail

using Layout = JsonWriter::Layout;

// Reads with the written member order; read_note_json parses its text with a fresh parser first.
Result<Note> read_note(simdjson::dom::element value) {
  return detail::read_as<Note>(value);
}
Result<Note> read_note_json(std::string_view text) {
  return detail::read_text_as<Note>(text);
}

// labels is written even when empty, so the output always carries every member the reader looks
// for.
void write_note(JsonWriter& out, const Note& value) {
  out.begin_object();
  out.key("labels");
  out.begin_array();
  for (const std::string& label : value.labels) {
    out.string(label);
  }
  out.end_array();
  out.key("id");
  out.uint64(value.id);
  out.key("title");
  out.string(value.title);
  out.key("body");
  out.string(value.body);
  out.key("tags");
  out.begin_array();
  // Each tag is taken as uint8_t and written as an unsigned number, which the u8 reader accepts
  // back.
  for (const std::uint8_t tag : value.tags) {
    out.uint64(tag);
  }
  out.end_array();
  out.key("revision");
  out.uint64(value.revision);
  out.end_object();
}

std::string serialize_note_compact(const Note& value) {
  return detail::serialize_as<Note, write_note>(value, Layout::kCompact);
}
std::string serialize_note_pretty(const Note& value) {
  return detail::serialize_as<Note, write_note>(value, Layout::kPretty);
}

}  // namespace corvane
