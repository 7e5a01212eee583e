/*
 * Reads and writes the whole stored document. read_into for Document drives the shared record
 * reader with kDocumentSpec and a callback that routes each member by its index to the matching
 * field, reading the widget position with its own pair reader. write_document emits the same
 * eleven keys in the same order. The serializers first size the output with
 * estimate_document_json_size, a generous sum of string lengths and a fixed allowance per record,
 * and reserve that much in the writer before writing.
 */
#include "corvane/document.h"

#include "record_io.h"

namespace corvane {
namespace detail {

// The first three members take their defaults when absent, delivery follows Absent::kNullInObject
// and the rest are required. Member order fixes the callback indices 0 to 10 and matches
// write_document's key order.
constexpr RecordSpec<11> kDocumentSpec{"struct Document",
                                       "struct Document with 11 elements",
                                       {{{"widgetPosition", Absent::kDefault},
                                         {"alwaysOnTop", Absent::kDefault},
                                         {"history", Absent::kDefault},
                                         {"schemaVersion", Absent::kRequired},
                                         {"nextId", Absent::kRequired},
                                         {"current", Absent::kRequired},
                                         {"tasks", Absent::kRequired},
                                         {"notes", Absent::kRequired},
                                         {"slots", Absent::kRequired},
                                         {"settings", Absent::kRequired},
                                         {"delivery", Absent::kNullInObject}}}};

// Expectation text for refusing a position that is not an array or has too few items.
constexpr std::string_view kPairExpectation = "a tuple of size 2";

// The widget position is an array of exactly two signed 32-bit numbers, x first.
Status read_into(element value, Position& out, ObjectOrder order) {
  if (value.type() != element_type::ARRAY) {
    return std::unexpected(json_type_refusal(value, kPairExpectation));
  }
  const simdjson::dom::array items = value.get_array().value_unsafe();
  std::size_t index = 0;
  // [3, 4] sets x = 3 and y = 4. [1, 2, 3] stops at the third item and refuses with the full size
  // 3 against 2, and [5] ends with index 1 and is refused as too short.
  for (element item : items) {
    if (index >= 2) {
      return std::unexpected(json_too_many_elements(items.size(), 2));
    }
    // A refused coordinate refuses the whole position, though out.x may already hold the first
    // value by then.
    if (Status status = read_into(item, index == 0 ? out.x : out.y, order); !status) {
      return status;
    }
    ++index;
  }
  if (index < 2) {
    return std::unexpected(json_invalid_length(index, kPairExpectation));
  }
  return {};
}

Status read_into(element value, Document& out, ObjectOrder order) {
  return read_record(value, kDocumentSpec, order,
                     [&out, order](std::size_t index, element member) -> Status {
                       switch (index) {
                         case 0:
                           return read_into(member, out.widgetPosition, order);
                         case 1:
                           return read_into(member, out.alwaysOnTop, order);
                         case 2:
                           return read_into(member, out.history, order);
                         case 3:
                           return read_into(member, out.schemaVersion, order);
                         case 4:
                           return read_into(member, out.nextId, order);
                         case 5:
                           return read_into(member, out.current, order);
                         case 6:
                           return read_into(member, out.tasks, order);
                         case 7:
                           return read_into(member, out.notes, order);
                         case 8:
                           return read_into(member, out.slots, order);
                         case 9:
                           return read_into(member, out.settings, order);
                         default:
                           // Index 10 is delivery; the order is passed on so nested records are
                           // read with the same ObjectOrder.
                           return read_into(member, out.delivery, order);
                       }
                     });
}

}  // namespace detail

Result<Document> read_document(simdjson::dom::element value) {
  return detail::read_as<Document>(value);
}

// Lets a caller reuse one parser across reads; a parse failure's message is returned unchanged as
// the refusal.
Result<Document> read_document_json(simdjson::dom::parser& parser, std::string_view text) {
  auto root = parse_json_text(parser, text);
  if (!root) {
    return std::unexpected(std::move(root.error()));
  }
  return detail::read_as<Document>(*root);
}

Result<Document> read_document_json(std::string_view text) {
  // Builds a fresh parser with make_json_parser on every call.
  simdjson::dom::parser parser = make_json_parser();
  return read_document_json(parser, text);
}

void write_document(JsonWriter& out, const Document& value) {
  out.begin_object();
  out.key("widgetPosition");
  // An absent position is written as null and a present one as a two-item array, x first, matching
  // the pair reader.
  if (value.widgetPosition) {
    out.begin_array();
    out.int64(value.widgetPosition->x);
    out.int64(value.widgetPosition->y);
    out.end_array();
  } else {
    out.null();
  }
  out.key("alwaysOnTop");
  out.boolean(value.alwaysOnTop);
  out.key("history");
  out.begin_array();
  for (const HistoryEntry& entry : value.history) {
    write_history_entry(out, entry);
  }
  out.end_array();
  out.key("schemaVersion");
  out.uint64(value.schemaVersion);
  out.key("nextId");
  out.uint64(value.nextId);
  out.key("current");
  write_transcript(out, value.current);
  out.key("tasks");
  out.begin_array();
  for (const Task& task : value.tasks) {
    write_task(out, task);
  }
  out.end_array();
  out.key("notes");
  out.begin_array();
  for (const Note& note : value.notes) {
    write_note(out, note);
  }
  out.end_array();
  out.key("slots");
  out.begin_array();
  for (const Slot& slot : value.slots) {
    write_slot(out, slot);
  }
  out.end_array();
  out.key("settings");
  write_settings(out, value.settings);
  // Like the position, an empty delivery is written as null.
  out.key("delivery");
  if (value.delivery) {
    write_delivery(out, *value.delivery);
  } else {
    out.null();
  }
  out.end_object();
}

namespace {

// Names, punctuation and indentation of one record in the pretty layout, with room to spare.
constexpr std::size_t kRecordOverhead = 320;

std::size_t text_size(const Transcript& transcript) {
  return transcript.raw.size() + (transcript.correction ? transcript.correction->size() : 0) +
         transcript.edited.size() + kRecordOverhead;
}

// The locator adds its five strings and a second overhead on top of the slot's own.
std::size_t text_size(const Slot& slot) {
  std::size_t size = slot.name.size() + kRecordOverhead;
  if (slot.locator) {
    const TargetLocator& locator = *slot.locator;
    size += locator.program.size() + locator.window.size() + locator.automationId.size() +
            locator.name.size() + locator.className.size() + kRecordOverhead;
  }
  return size;
}

// One writer pass: the estimate is reserved before write_document runs, and take hands over the
// finished text.
std::string serialize_with_reserve(const Document& value, JsonWriter::Layout layout) {
  JsonWriter out(layout);
  out.reserve(estimate_document_json_size(value));
  write_document(out, value);
  return out.take();
}

}  // namespace

std::size_t estimate_document_json_size(const Document& value) {
  // Starts from four overheads plus the current transcript. With every list and string empty, this
  // and the settings' own four overheads give 4 × 320 + 320 + 4 × 320 = 2880 bytes.
  std::size_t size = 4 * kRecordOverhead + text_size(value.current);
  for (const HistoryEntry& entry : value.history) {
    size += text_size(entry.transcript) + entry.targetInfo.size() + entry.status.size() +
            kRecordOverhead;
    if (entry.target) {
      size += text_size(*entry.target);
    }
  }
  for (const Task& task : value.tasks) {
    size += task.title.size() + text_size(task.transcript) + kRecordOverhead;
  }
  for (const Note& note : value.notes) {
    // Each tag gets a flat 16 bytes and each label its length plus 16, so a note with 3 tags, one
    // label "a" and an empty title and body adds 48 + 17 + 320 = 385.
    size += note.title.size() + note.body.size() + note.tags.size() * 16 + kRecordOverhead;
    for (const std::string& label : note.labels) {
      size += label.size() + 16;
    }
  }
  for (const Slot& slot : value.slots) {
    size += text_size(slot);
  }
  const Settings& settings = value.settings;
  size += settings.microphone.deviceName.size() +
          (settings.microphone.deviceId ? settings.microphone.deviceId->size() : 0) +
          settings.model.size() + settings.cloud.azureRegion.size() + settings.theme.size() +
          4 * kRecordOverhead;
  for (const Rule& rule : settings.rules) {
    size += rule.from.size() + rule.to.size() + kRecordOverhead;
  }
  for (const Shortcut& shortcut : settings.shortcuts) {
    size += shortcut.action.size() + shortcut.key.size() + kRecordOverhead;
  }
  return size;
}

std::string serialize_document_compact(const Document& value) {
  return serialize_with_reserve(value, JsonWriter::Layout::kCompact);
}

std::string serialize_document_pretty(const Document& value) {
  return serialize_with_reserve(value, JsonWriter::Layout::kPretty);
}

}  // namespace corvane
