#pragma once

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/json_writer.h"
#include "corvane/result.h"

namespace corvane {

// The one pending delivery; slot 0 is the field that had the keyboard focus.
struct Delivery {
  std::uint64_t id = 0;
  std::uint8_t slot = 0;
  std::uint64_t textRevision = 0;
  std::uint64_t bindingRevision = 0;
  std::string status;

  bool operator==(const Delivery&) const = default;
};

Result<Delivery> read_delivery(simdjson::dom::element value);
Result<Delivery> read_delivery_json(std::string_view text);
void write_delivery(JsonWriter& out, const Delivery& value);
std::string serialize_delivery_compact(const Delivery& value);
std::string serialize_delivery_pretty(const Delivery& value);

}  // namespace corvane
