/*
 * Writes a microphone list as compact JSON with "default" before "devices". The caller's string is
 * swapped into the writer so the output continues after its text. microphone_list_to_json starts
 * from an empty string with 128 bytes reserved and always returns a value.
 */
#include "protocol/microphone_list.h"

#include <utility>

#include "corvane/json_writer.h"

namespace sayloom::protocol {

void serialize_microphone_list(const MicrophoneList& list, std::string& out) {
  corvane::JsonWriter writer(corvane::JsonWriter::Layout::kCompact);
  writer.buffer().swap(out);
  writer.begin_object();
  writer.key("default");
  if (list.defaultName) {
    writer.string(*list.defaultName);
  } else {
    writer.null();
  }
  writer.key("devices");
  writer.begin_array();
  // Each device becomes a two-element [id, name] array, in the list's own order.
  for (const auto& [id, name] : list.devices) {
    writer.begin_array();
    writer.string(id);
    writer.string(name);
    writer.end_array();
  }
  writer.end_array();
  writer.end_object();
  out = writer.take();
}

std::expected<std::string, std::string> microphone_list_to_json(MicrophoneList list) {
  std::string text;
  text.reserve(128);
  serialize_microphone_list(list, text);
  return text;
}

}  // namespace sayloom::protocol
