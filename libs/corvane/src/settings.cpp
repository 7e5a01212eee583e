#include "corvane/settings.h"

#include "record_io.h"

namespace corvane {
namespace detail {

constexpr RecordSpec<3> kMicrophoneSpec{"struct MicrophoneSettings",
                                        "struct MicrophoneSettings with 3 elements",
                                        {{{"deviceId", Absent::kDefault},
                                          {"deviceName", Absent::kDefault},
                                          {"gainDb", Absent::kDefault}}}};

constexpr RecordSpec<3> kCloudSpec{"struct CloudSettings",
                                   "struct CloudSettings with 3 elements",
                                   {{{"groqEnabled", Absent::kDefault},
                                     {"azureEnabled", Absent::kDefault},
                                     {"azureRegion", Absent::kDefault}}}};

constexpr RecordSpec<2> kRuleSpec{"struct Rule",
                                  "struct Rule with 2 elements",
                                  {{{"from", Absent::kRequired}, {"to", Absent::kRequired}}}};

constexpr RecordSpec<2> kShortcutSpec{
    "struct Shortcut",
    "struct Shortcut with 2 elements",
    {{{"action", Absent::kRequired}, {"key", Absent::kRequired}}}};

constexpr RecordSpec<7> kSettingsSpec{"struct Settings",
                                      "struct Settings with 7 elements",
                                      {{{"microphone", Absent::kDefault},
                                        {"model", Absent::kRequired},
                                        {"cloud", Absent::kDefault},
                                        {"correction", Absent::kRequired},
                                        {"rules", Absent::kRequired},
                                        {"shortcuts", Absent::kRequired},
                                        {"theme", Absent::kRequired}}}};

Status read_into(element value, MicrophoneSettings& out) {
  return read_record(value, kMicrophoneSpec, [&out](std::size_t index, element member) -> Status {
    switch (index) {
      case 0:
        return read_into(member, out.deviceId);
      case 1:
        return read_into(member, out.deviceName);
      default:
        return read_into(member, out.gainDb);
    }
  });
}

Status read_into(element value, CloudSettings& out) {
  return read_record(value, kCloudSpec, [&out](std::size_t index, element member) -> Status {
    switch (index) {
      case 0:
        return read_into(member, out.groqEnabled);
      case 1:
        return read_into(member, out.azureEnabled);
      default:
        return read_into(member, out.azureRegion);
    }
  });
}

Status read_into(element value, Rule& out) {
  return read_record(value, kRuleSpec, [&out](std::size_t index, element member) -> Status {
    return index == 0 ? read_into(member, out.from) : read_into(member, out.to);
  });
}

Status read_into(element value, Shortcut& out) {
  return read_record(value, kShortcutSpec, [&out](std::size_t index, element member) -> Status {
    return index == 0 ? read_into(member, out.action) : read_into(member, out.key);
  });
}

Status read_into(element value, Settings& out) {
  return read_record(value, kSettingsSpec, [&out](std::size_t index, element member) -> Status {
    switch (index) {
      case 0:
        return read_into(member, out.microphone);
      case 1:
        return read_into(member, out.model);
      case 2:
        return read_into(member, out.cloud);
      case 3:
        return read_into(member, out.correction);
      case 4:
        return read_into(member, out.rules);
      case 5:
        return read_into(member, out.shortcuts);
      default:
        return read_into(member, out.theme);
    }
  });
}

}  // namespace detail

using detail::read_as;
using detail::read_text_as;
using detail::serialize_as;
using Layout = JsonWriter::Layout;

Result<MicrophoneSettings> read_microphone_settings(simdjson::dom::element value) {
  return read_as<MicrophoneSettings>(value);
}
Result<CloudSettings> read_cloud_settings(simdjson::dom::element value) {
  return read_as<CloudSettings>(value);
}
Result<Rule> read_rule(simdjson::dom::element value) {
  return read_as<Rule>(value);
}
Result<Shortcut> read_shortcut(simdjson::dom::element value) {
  return read_as<Shortcut>(value);
}
Result<Settings> read_settings(simdjson::dom::element value) {
  return read_as<Settings>(value);
}
Result<std::vector<Rule>> read_rule_list(simdjson::dom::element value) {
  return read_as<std::vector<Rule>>(value);
}
Result<std::vector<Shortcut>> read_shortcut_list(simdjson::dom::element value) {
  return read_as<std::vector<Shortcut>>(value);
}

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
std::string serialize_settings_compact(const Settings& value) {
  return serialize_as<Settings, write_settings>(value, Layout::kCompact);
}
std::string serialize_settings_pretty(const Settings& value) {
  return serialize_as<Settings, write_settings>(value, Layout::kPretty);
}

}  // namespace corvane
