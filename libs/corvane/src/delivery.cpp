/*
 * Reads and writes the Delivery record. read_into hands the shared record reader kDeliverySpec,
 * whose five members are all required, and a callback that stores each member into the field at
 * the same index. The writer emits the same five keys in the same order, so the spec, the switch
 * and the writer must change together.
 */
#include "corvane/delivery.h"

#include "record_io.h"

namespace corvane {
namespace detail {

// Member order here fixes the index passed to the callback below, from 0 for id to 4 for status.
constexpr RecordSpec<5> kDeliverySpec{"struct Delivery",
                                      "struct Delivery with 5 elements",
                                      {{{"id", Absent::kRequired},
                                        {"slot", Absent::kRequired},
                                        {"textRevision", Absent::kRequired},
                                        {"bindingRevision", Absent::kRequired},
                                        {"status", Absent::kRequired}}}};

Status read_into(element value, Delivery& out, ObjectOrder order) {
  return read_record(value, kDeliverySpec, order,
                     [&out, order](std::size_t index, element member) -> Status {
                       // The default arm takes index 4, status. The order is forwarded so each
                       // member is read with the same ObjectOrder.
                       switch (index) {
                         case 0:
                           return read_into(member, out.id, order);
                         case 1:
                           return read_into(member, out.slot, order);
                         case 2:
                           return read_into(member, out.textRevision, order);
                         case 3:
                           return read_into(member, out.bindingRevision, order);
                         default:
                           return read_into(member, out.status, order);
                       }
                     });
}

}  // namespace detail

using Layout = JsonWriter::Layout;

Result<Delivery> read_delivery(simdjson::dom::element value) {
  return detail::read_as<Delivery>(value);
}
Result<Delivery> read_delivery_json(std::string_view text) {
  return detail::read_text_as<Delivery>(text);
}

void write_delivery(JsonWriter& out, const Delivery& value) {
  out.begin_object();
  out.key("id");
  out.uint64(value.id);
  out.key("slot");
  // The slot number is written as an unsigned integer, like the other three numbers here.
  out.uint64(value.slot);
  out.key("textRevision");
  out.uint64(value.textRevision);
  out.key("bindingRevision");
  out.uint64(value.bindingRevision);
  out.key("status");
  out.string(value.status);
  out.end_object();
}

std::string serialize_delivery_compact(const Delivery& value) {
  return detail::serialize_as<Delivery, write_delivery>(value, Layout::kCompact);
}
std::string serialize_delivery_pretty(const Delivery& value) {
  return detail::serialize_as<Delivery, write_delivery>(value, Layout::kPretty);
}

}  // namespace corvane
