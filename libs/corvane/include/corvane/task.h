/*
 * Declares the Task record, a titled transcript that may carry a slot number and binding revision,
 * with a JSON reader from a parsed element or from text, a writer onto JsonWriter and compact and
 * pretty serializers.
 */
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/json_writer.h"
#include "corvane/result.h"
#include "corvane/transcript.h"

namespace corvane {

// A next task: a kept transcript, optionally meant for one slot.
struct Task {
  std::uint64_t id = 0;
  std::string title;
  Transcript transcript;
  std::optional<std::uint8_t> slot;
  std::optional<std::uint64_t> bindingRevision;

  bool operator==(const Task&) const = default;
};

Result<Task> read_task(simdjson::dom::element value);
Result<Task> read_task_json(std::string_view text);
void write_task(JsonWriter& out, const Task& value);
std::string serialize_task_compact(const Task& value);
std::string serialize_task_pretty(const Task& value);

}  // namespace corvane
