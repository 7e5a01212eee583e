/*
 * Reads and writes TargetLocator and Slot records as JSON. Each type has a RecordSpec that names
 * its members in a fixed order. A read_into overload gives read_record a lambda that maps each
 * member's position in that spec to a field, and the public read_* functions wrap these through
 * detail::read_as and read_text_as. Writing works the other way: write_* emit the same keys in the
 * same order, and the serialize_* functions run those writers in compact or pretty layout.
 */
#include "corvane/slot.h"

#include "record_io.h"

namespace corvane {
namespace detail {

// Member names in the order the lambda in read_into numbers them: index 0 is program and index 5
// is kind. Adding or moving an entry here needs the matching change to the switch. Every member is
// marked kRequired.
constexpr RecordSpec<6> kTargetLocatorSpec{"struct TargetLocator",
                                           "struct TargetLocator with 6 elements",
                                           {{{"program", Absent::kRequired},
                                             {"window", Absent::kRequired},
                                             {"automationId", Absent::kRequired},
                                             {"name", Absent::kRequired},
                                             {"className", Absent::kRequired},
                                             {"kind", Absent::kRequired}}}};

// The same position rule holds here. Only locator carries Absent::kDefault; the other three are
// kRequired.
constexpr RecordSpec<4> kSlotSpec{"struct Slot",
                                  "struct Slot with 4 elements",
                                  {{{"number", Absent::kRequired},
                                    {"name", Absent::kRequired},
                                    {"bindingRevision", Absent::kRequired},
                                    {"locator", Absent::kDefault}}}};

// read_record hands each member to the lambda with its position in kTargetLocatorSpec, and the
// lambda reads it into the field at that position. The lambda passes order on, so nested reads
// follow the same ObjectOrder. The default branch serves index 5, kind.
Status read_into(element value, TargetLocator& out, ObjectOrder order) {
  return read_record(value, kTargetLocatorSpec, order,
                     [&out, order](std::size_t index, element member) -> Status {
                       switch (index) {
                         case 0:
                           return read_into(member, out.program, order);
                         case 1:
                           return read_into(member, out.window, order);
                         case 2:
                           return read_into(member, out.automationId, order);
                         case 3:
                           return read_into(member, out.name, order);
                         case 4:
                           return read_into(member, out.className, order);
                         default:
                           return read_into(member, out.kind, order);
                       }
                     });
}

// Works like the TargetLocator overload but with kSlotSpec. Index 3, locator, goes to the default
// branch and is read through the read_into overload for that field's type.
Status read_into(element value, Slot& out, ObjectOrder order) {
  return read_record(value, kSlotSpec, order,
                     [&out, order](std::size_t index, element member) -> Status {
                       switch (index) {
                         case 0:
                           return read_into(member, out.number, order);
                         case 1:
                           return read_into(member, out.name, order);
                         case 2:
                           return read_into(member, out.bindingRevision, order);
                         default:
                           return read_into(member, out.locator, order);
                       }
                     });
}

}  // namespace detail

using Layout = JsonWriter::Layout;

Result<TargetLocator> read_target_locator(simdjson::dom::element value) {
  return detail::read_as<TargetLocator>(value);
}
Result<Slot> read_slot(simdjson::dom::element value) {
  return detail::read_as<Slot>(value);
}
Result<TargetLocator> read_target_locator_json(std::string_view text) {
  return detail::read_text_as<TargetLocator>(text);
}
Result<Slot> read_slot_json(std::string_view text) {
  return detail::read_text_as<Slot>(text);
}

// Keys are written in the order kTargetLocatorSpec lists them, with kind as a signed integer and
// the other five as strings.
void write_target_locator(JsonWriter& out, const TargetLocator& value) {
  out.begin_object();
  out.key("program");
  out.string(value.program);
  out.key("window");
  out.string(value.window);
  out.key("automationId");
  out.string(value.automationId);
  out.key("name");
  out.string(value.name);
  out.key("className");
  out.string(value.className);
  out.key("kind");
  out.int64(value.kind);
  out.end_object();
}

void write_slot(JsonWriter& out, const Slot& value) {
  out.begin_object();
  out.key("number");
  out.uint64(value.number);
  out.key("name");
  out.string(value.name);
  out.key("bindingRevision");
  out.uint64(value.bindingRevision);
  out.key("locator");
  // An empty locator still gets its key, with a null value, so the written object always carries
  // all four members.
  if (value.locator) {
    write_target_locator(out, *value.locator);
  } else {
    out.null();
  }
  out.end_object();
}

// Both layouts go through serialize_as with write_target_locator and differ only in the Layout
// passed.
std::string serialize_target_locator_compact(const TargetLocator& value) {
  return detail::serialize_as<TargetLocator, write_target_locator>(value, Layout::kCompact);
}
std::string serialize_target_locator_pretty(const TargetLocator& value) {
  return detail::serialize_as<TargetLocator, write_target_locator>(value, Layout::kPretty);
}
std::string serialize_slot_compact(const Slot& value) {
  return detail::serialize_as<Slot, write_slot>(value, Layout::kCompact);
}
std::string serialize_slot_pretty(const Slot& value) {
  return detail::serialize_as<Slot, write_slot>(value, Layout::kPretty);
}

}  // namespace corvane
