/*
 * Reads and writes Task records as JSON. kTaskSpec names the five members in position order, and
 * read_into maps each position to a field. write_task emits the same keys in the same order. It
 * writes the nested transcript through write_transcript, and it writes an empty slot or
 * bindingRevision as null.
 */
#include "corvane/task.h"

#include "record_io.h"

namespace corvane {
namespace detail {

// Positions here must match the switch in read_into. slot and bindingRevision are marked
// kNullInObject; the other three are kRequired.
constexpr RecordSpec<5> kTaskSpec{"struct Task",
                                  "struct Task with 5 elements",
                                  {{{"id", Absent::kRequired},
                                    {"title", Absent::kRequired},
                                    {"transcript", Absent::kRequired},
                                    {"slot", Absent::kNullInObject},
                                    {"bindingRevision", Absent::kNullInObject}}}};

Status read_into(element value, Task& out, ObjectOrder order) {
  return read_record(value, kTaskSpec, order,
                     [&out, order](std::size_t index, element member) -> Status {
                       switch (index) {
                         case 0:
                           return read_into(member, out.id, order);
                         case 1:
                           return read_into(member, out.title, order);
                         case 2:
                           return read_into(member, out.transcript, order);
                         case 3:
                           return read_into(member, out.slot, order);
                         default:
                           return read_into(member, out.bindingRevision, order);
                       }
                     });
}

}  // namespace detail

using Layout = JsonWriter::Layout;

Result<Task> read_task(simdjson::dom::element value) {
  return detail::read_as<Task>(value);
}
Result<Task> read_task_json(std::string_view text) {
  return detail::read_text_as<Task>(text);
}

void write_task(JsonWriter& out, const Task& value) {
  out.begin_object();
  out.key("id");
  out.uint64(value.id);
  out.key("title");
  out.string(value.title);
  out.key("transcript");
  // The transcript is written as a nested object by its own writer, not as a string.
  write_transcript(out, value.transcript);
  out.key("slot");
  // Both optional numbers keep their keys when empty and carry null, so a written Task always has
  // all five keys.
  if (value.slot) {
    out.uint64(*value.slot);
  } else {
    out.null();
  }
  out.key("bindingRevision");
  if (value.bindingRevision) {
    out.uint64(*value.bindingRevision);
  } else {
    out.null();
  }
  out.end_object();
}

std::string serialize_task_compact(const Task& value) {
  return detail::serialize_as<Task, write_task>(value, Layout::kCompact);
}
std::string serialize_task_pretty(const Task& value) {
  return detail::serialize_as<Task, write_task>(value, Layout::kPretty);
}

}  // namespace corvane
