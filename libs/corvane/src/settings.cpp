/*
 * Reads and writes the settings records: microphone, cloud, rule, shortcut and the Settings record
 * that nests them. Each reader pairs a RecordSpec with a lambda sending the member index to that
 * member's read_into, and nested records and lists recurse through the same overloads with the
 * caller's ObjectOrder. The writers emit each record as an object with its members in the spec's
 * order, and the public functions only pick a reader or a layout.
 */
#include "corvane/settings.h"

#include "record_io.h"

namespace corvane {
namespace detail {

// All three members may be absent in either form, so {} and [] both read as a default
// MicrophoneSettings.
constexpr RecordSpec<3> kMicrophoneSpec{"struct MicrophoneSettings",
                                        "struct MicrophoneSettings with 3 elements",
                                        {{{"deviceId", Absent::kDefault},
                                          {"deviceName", Absent::kDefault},
                                          {"gainDb", Absent::kDefault}}}};

// All three default, so a short array such as [true] sets only groqEnabled and keeps the rest.
constexpr RecordSpec<3> kCloudSpec{"struct CloudSettings",
                                   "struct CloudSettings with 3 elements",
                                   {{{"groqEnabled", Absent::kDefault},
                                     {"azureEnabled", Absent::kDefault},
                                     {"azureRegion", Absent::kDefault}}}};

// Both members are required: ["a","b"] reads as from "a", to "b", while ["a"] fails with length 1.
constexpr RecordSpec<2> kRuleSpec{"struct Rule",
                                  "struct Rule with 2 elements",
                                  {{{"from", Absent::kRequired}, {"to", Absent::kRequired}}}};

// Both required, like Rule; a missing "key" in the object form gives "missing field `key`".
constexpr RecordSpec<2> kShortcutSpec{
    "struct Shortcut",
    "struct Shortcut with 2 elements",
    {{{"action", Absent::kRequired}, {"key", Absent::kRequired}}}};

// microphone and cloud may be absent from an object and keep Settings' defaults; the array form
// still needs all seven positions, because theme, the last one, is required.
constexpr RecordSpec<7> kSettingsSpec{"struct Settings",
                                      "struct Settings with 7 elements",
                                      {{{"microphone", Absent::kDefault},
                                        {"model", Absent::kRequired},
                                        {"cloud", Absent::kDefault},
                                        {"correction", Absent::kRequired},
                                        {"rules", Absent::kRequired},
                                        {"shortcuts", Absent::kRequired},
                                        {"theme", Absent::kRequired}}}};

// read_record passes only indices below 3, so the default branch is gainDb.
Status read_into(element value, MicrophoneSettings& out, ObjectOrder order) {
  return read_record(value, kMicrophoneSpec, order,
                     [&out, order](std::size_t index, element member) -> Status {
                       switch (index) {
                         case 0:
                           return read_into(member, out.deviceId, order);
                         case 1:
                           return read_into(member, out.deviceName, order);
                         default:
                           return read_into(member, out.gainDb, order);
                       }
                     });
}

// Same shape as the microphone reader; the default branch is index 2, azureRegion.
Status read_into(element value, CloudSettings& out, ObjectOrder order) {
  return read_record(value, kCloudSpec, order,
                     [&out, order](std::size_t index, element member) -> Status {
                       switch (index) {
                         case 0:
                           return read_into(member, out.groqEnabled, order);
                         case 1:
                           return read_into(member, out.azureEnabled, order);
                         default:
                           return read_into(member, out.azureRegion, order);
                       }
                     });
}

// The index is 0 or 1 here, so anything but 0 reads "to".
Status read_into(element value, Rule& out, ObjectOrder order) {
  return read_record(
      value, kRuleSpec, order, [&out, order](std::size_t index, element member) -> Status {
        return index == 0 ? read_into(member, out.from, order) : read_into(member, out.to, order);
      });
}

// As for Rule: index 0 is action, index 1 is key.
Status read_into(element value, Shortcut& out, ObjectOrder order) {
  return read_record(value, kShortcutSpec, order,
                     [&out, order](std::size_t index, element member) -> Status {
                       return index == 0 ? read_into(member, out.action, order)
                                         : read_into(member, out.key, order);
                     });
}

// microphone and cloud recurse into their own readers with the same order; rules and shortcuts go
// through the vector overload, which fails the whole list on one bad entry.
Status read_into(element value, Settings& out, ObjectOrder order) {
  return read_record(value, kSettingsSpec, order,
                     [&out, order](std::size_t index, element member) -> Status {
                       switch (index) {
                         case 0:
                           return read_into(member, out.microphone, order);
                         case 1:
                           return read_into(member, out.model, order);
                         case 2:
                           return read_into(member, out.cloud, order);
                         case 3:
                           return read_into(member, out.correction, order);
                         case 4:
                           return read_into(member, out.rules, order);
                         case 5:
                           return read_into(member, out.shortcuts, order);
                         default:
                           return read_into(member, out.theme, order);
                       }
                     });
}

}  // namespace detail

using detail::read_as;
using detail::read_text_as;
using detail::serialize_as;
using Layout = JsonWriter::Layout;

// These readers pass the caller's order on; the _json variants parse their own text and read with
// the written order.
Result<MicrophoneSettings> read_microphone_settings(simdjson::dom::element value,
                                                    ObjectOrder order) {
  return read_as<MicrophoneSettings>(value, order);
}
Result<CloudSettings> read_cloud_settings(simdjson::dom::element value, ObjectOrder order) {
  return read_as<CloudSettings>(value, order);
}
Result<Rule> read_rule(simdjson::dom::element value, ObjectOrder order) {
  return read_as<Rule>(value, order);
}
Result<Shortcut> read_shortcut(simdjson::dom::element value, ObjectOrder order) {
  return read_as<Shortcut>(value, order);
}
Result<Settings> read_settings(simdjson::dom::element value, ObjectOrder order) {
  return read_as<Settings>(value, order);
}
// The list readers accept only an array; the first element that fails fails the whole list.
Result<std::vector<Rule>> read_rule_list(simdjson::dom::element value, ObjectOrder order) {
  return read_as<std::vector<Rule>>(value, order);
}
Result<std::vector<Shortcut>> read_shortcut_list(simdjson::dom::element value, ObjectOrder order) {
  return read_as<std::vector<Shortcut>>(value, order);
}

// Each call builds its own parser, so the text only needs to live for the call.
Result<MicrophoneSettings> read_microphone_settings_json(std::string_view text) {
  return read_text_as<MicrophoneSettings>(text);
}
Result<CloudSettings> read_cloud_settings_json(std::string_view text) {
  return read_text_as<CloudSettings>(text);
}
Result<Rule> read_rule_json(std::string_view text) {
  return read_text_as<Rule>(text);
}
Result<Shortcut> read_shortcut_json(std::string_view text) {
  return read_text_as<Shortcut>(text);
}
Result<Settings> read_settings_json(std::string_view text) {
  return read_text_as<Settings>(text);
}

// deviceId goes through write_optional_text, so an empty one is written as null; gainDb is written
// as a signed number.
void write_microphone_settings(JsonWriter& out, const MicrophoneSettings& value) {
  out.begin_object();
  out.key("deviceId");
  detail::write_optional_text(out, value.deviceId);
  out.key("deviceName");
  out.string(value.deviceName);
  out.key("gainDb");
  out.int64(value.gainDb);
  out.end_object();
}

// All three members are written every time, though the reader allows any of them to be missing.
void write_cloud_settings(JsonWriter& out, const CloudSettings& value) {
  out.begin_object();
  out.key("groqEnabled");
  out.boolean(value.groqEnabled);
  out.key("azureEnabled");
  out.boolean(value.azureEnabled);
  out.key("azureRegion");
  out.string(value.azureRegion);
  out.end_object();
}

// Members are written in the spec's order, from then to.
void write_rule(JsonWriter& out, const Rule& value) {
  out.begin_object();
  out.key("from");
  out.string(value.from);
  out.key("to");
  out.string(value.to);
  out.end_object();
}

void write_shortcut(JsonWriter& out, const Shortcut& value) {
  out.begin_object();
  out.key("action");
  out.string(value.action);
  out.key("key");
  out.string(value.key);
  out.end_object();
}

// Each nested record's begin_object follows a key, so the writer's after-key state makes it that
// key's value without a comma.
void write_settings(JsonWriter& out, const Settings& value) {
  out.begin_object();
  out.key("microphone");
  write_microphone_settings(out, value.microphone);
  out.key("model");
  out.string(value.model);
  out.key("cloud");
  write_cloud_settings(out, value.cloud);
  out.key("correction");
  out.boolean(value.correction);
  out.key("rules");
  // rules and shortcuts are written as arrays even when empty, since the reader requires both
  // members.
  out.begin_array();
  for (const Rule& rule : value.rules) {
    write_rule(out, rule);
  }
  out.end_array();
  out.key("shortcuts");
  out.begin_array();
  for (const Shortcut& shortcut : value.shortcuts) {
    write_shortcut(out, shortcut);
  }
  out.end_array();
  out.key("theme");
  out.string(value.theme);
  out.end_object();
}

// The compact layout writes no spaces or newlines; the pretty one puts each member on its own line
// indented two spaces per level.
std::string serialize_microphone_settings_compact(const MicrophoneSettings& value) {
  return serialize_as<MicrophoneSettings, write_microphone_settings>(value, Layout::kCompact);
}
std::string serialize_microphone_settings_pretty(const MicrophoneSettings& value) {
  return serialize_as<MicrophoneSettings, write_microphone_settings>(value, Layout::kPretty);
}
std::string serialize_cloud_settings_compact(const CloudSettings& value) {
  return serialize_as<CloudSettings, write_cloud_settings>(value, Layout::kCompact);
}
std::string serialize_cloud_settings_pretty(const CloudSettings& value) {
  return serialize_as<CloudSettings, write_cloud_settings>(value, Layout::kPretty);
}
std::string serialize_rule_compact(const Rule& value) {
  return serialize_as<Rule, write_rule>(value, Layout::kCompact);
}
std::string serialize_rule_pretty(const Rule& value) {
  return serialize_as<Rule, write_rule>(value, Layout::kPretty);
}
std::string serialize_shortcut_compact(const Shortcut& value) {
  return serialize_as<Shortcut, write_shortcut>(value, Layout::kCompact);
}
std::string serialize_shortcut_pretty(const Shortcut& value) {
  return serialize_as<Shortcut, write_shortcut>(value, Layout::kPretty);
}
// Settings output nests the microphone, cloud, rule and shortcut writers in the same layout.
std::string serialize_settings_compact(const Settings& value) {
  return serialize_as<Settings, write_settings>(value, Layout::kCompact);
}
std::string serialize_settings_pretty(const Settings& value) {
  return serialize_as<Settings, write_settings>(value, Layout::kPretty);
}

}  // namespace corvane
