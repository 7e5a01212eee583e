/*
 * Declares the stored form of an input target: a numbered slot with a name, a binding revision and
 * an optional locator naming the program, window and UI element to find again. Each type has JSON
 * readers, a writer and compact and pretty serializers.
 */
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/json_writer.h"
#include "corvane/result.h"

namespace corvane {

// How a registered input field is found again after a restart.
struct TargetLocator {
  std::string program;
  std::string window;
  std::string automationId;
  std::string name;
  std::string className;
  std::int32_t kind = 0;

  bool operator==(const TargetLocator&) const = default;
};

// One of the five numbered input-target slots.
struct Slot {
  // validate_slot_number accepts 1 to 5 and maps each to index number - 1; default_document
  // creates the slots in that order.
  std::uint8_t number = 0;
  std::string name;
  std::uint64_t bindingRevision = 0;
  // Empty in every slot that default_document creates.
  std::optional<TargetLocator> locator;

  bool operator==(const Slot&) const = default;
};

Result<TargetLocator> read_target_locator(simdjson::dom::element value);
Result<Slot> read_slot(simdjson::dom::element value);
Result<TargetLocator> read_target_locator_json(std::string_view text);
Result<Slot> read_slot_json(std::string_view text);

void write_target_locator(JsonWriter& out, const TargetLocator& value);
void write_slot(JsonWriter& out, const Slot& value);
std::string serialize_target_locator_compact(const TargetLocator& value);
std::string serialize_target_locator_pretty(const TargetLocator& value);
std::string serialize_slot_compact(const Slot& value);
std::string serialize_slot_pretty(const Slot& value);

}  // namespace corvane
