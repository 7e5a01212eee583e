/*
 * Reads and writes a HistoryEntry as JSON. The reader describes the six members in a RecordSpec
 * and lets read_record match them by name in an object or by position in an array. For each match
 * it calls the lambda with the member's index, which hands it to the read_into overload for that
 * field. The writer emits the same six members in the same order, so its output fits both forms.
 */
#include "corvane/history.h"

#include "record_io.h"

namespace corvane {
namespace detail {

// Only target is marked kNullInObject; the other five members are kRequired.
constexpr RecordSpec<6> kHistoryEntrySpec{"struct HistoryEntry",
                                          "struct HistoryEntry with 6 elements",
                                          {{{"id", Absent::kRequired},
                                            {"createdAt", Absent::kRequired},
                                            {"transcript", Absent::kRequired},
                                            {"target", Absent::kNullInObject},
                                            {"targetInfo", Absent::kRequired},
                                            {"status", Absent::kRequired}}}};

Status read_into(element value, HistoryEntry& out, ObjectOrder order) {
  return read_record(value, kHistoryEntrySpec, order,
                     [&out, order](std::size_t index, element member) -> Status {
                       // The index is the member's position in kHistoryEntrySpec, so these cases
                       // must follow the spec's order.
                       switch (index) {
                         case 0:
                           return read_into(member, out.id, order);
                         case 1:
                           return read_into(member, out.createdAt, order);
                         case 2:
                           return read_into(member, out.transcript, order);
                         case 3:
                           return read_into(member, out.target, order);
                         case 4:
                           return read_into(member, out.targetInfo, order);
                         default:
                           return read_into(member, out.status, order);
                       }
                     });
}

}  // namespace detail

using Layout = JsonWriter::Layout;

Result<HistoryEntry> read_history_entry(simdjson::dom::element value) {
  return detail::read_as<HistoryEntry>(value);
}
Result<HistoryEntry> read_history_entry_json(std::string_view text) {
  return detail::read_text_as<HistoryEntry>(text);
}

void write_history_entry(JsonWriter& out, const HistoryEntry& value) {
  out.begin_object();
  out.key("id");
  out.uint64(value.id);
  out.key("createdAt");
  out.uint64(value.createdAt);
  out.key("transcript");
  write_transcript(out, value.transcript);
  // An absent target is written as null rather than left out.
  out.key("target");
  if (value.target) {
    write_slot(out, *value.target);
  } else {
    out.null();
  }
  out.key("targetInfo");
  out.string(value.targetInfo);
  out.key("status");
  out.string(value.status);
  out.end_object();
}

// The compact and pretty versions differ only in the Layout passed; both run write_history_entry.
std::string serialize_history_entry_compact(const HistoryEntry& value) {
  return detail::serialize_as<HistoryEntry, write_history_entry>(value, Layout::kCompact);
}
std::string serialize_history_entry_pretty(const HistoryEntry& value) {
  return detail::serialize_as<HistoryEntry, write_history_entry>(value, Layout::kPretty);
}

}  // namespace corvane
