/*
 * Declares the user settings record and its parts (microphone, cloud services, correction rules
 * and shortcut bindings), each with JSON readers, a writer and compact and pretty serializers.
 * Readers of a parsed element take an ObjectOrder, kAsWritten unless one is given, while the text
 * readers take only the JSON text. Every reader returns a Result, so a refused member gives a
 * message rather than a partly filled value.
 */
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json_reader.h"
#include "corvane/json_writer.h"
#include "corvane/result.h"

namespace corvane {

struct MicrophoneSettings {
  std::optional<std::string> deviceId;
  std::string deviceName;
  // Stored as a signed byte, so any gain lies between -128 and 127; zero by default.
  std::int8_t gainDb = 0;

  bool operator==(const MicrophoneSettings&) const = default;
};

struct CloudSettings {
  bool groqEnabled = false;
  bool azureEnabled = false;
  std::string azureRegion;

  bool operator==(const CloudSettings&) const = default;
};

// One replacement rule of the correction pass.
struct Rule {
  // Matched byte for byte, so letter case counts. An empty from is never applied, and where
  // several rules match at one position, apply_correction_rules takes the longest, and the last
  // listed among equal ones.
  std::string from;
  std::string to;

  bool operator==(const Rule&) const = default;
};

// One system-wide shortcut binding: an action and its key combination (empty for none).
struct Shortcut {
  std::string action;
  // When looking for a collision, migrate_legacy_shortcuts compares this ignoring ASCII letter
  // case, but it compares exactly when matching an old key.
  std::string key;

  bool operator==(const Shortcut&) const = default;
};

struct Settings {
  MicrophoneSettings microphone;
  // default_settings sets this to "small".
  std::string model;
  CloudSettings cloud;
  // False in default_settings, which also leaves the rule list empty.
  bool correction = false;
  std::vector<Rule> rules;
  // default_shortcuts fills fourteen bindings; migrate_legacy_shortcuts leaves an empty list
  // untouched and reports no change.
  std::vector<Shortcut> shortcuts;
  std::string theme;

  bool operator==(const Settings&) const = default;
};

// Readers of an already parsed value (object or array form) and of a whole JSON text.
Result<MicrophoneSettings> read_microphone_settings(simdjson::dom::element value,
                                                    ObjectOrder order = ObjectOrder::kAsWritten);
Result<CloudSettings> read_cloud_settings(simdjson::dom::element value,
                                          ObjectOrder order = ObjectOrder::kAsWritten);
Result<Rule> read_rule(simdjson::dom::element value, ObjectOrder order = ObjectOrder::kAsWritten);
Result<Shortcut> read_shortcut(simdjson::dom::element value,
                               ObjectOrder order = ObjectOrder::kAsWritten);
Result<Settings> read_settings(simdjson::dom::element value,
                               ObjectOrder order = ObjectOrder::kAsWritten);
// Lists: each element read in order; the first refused element refuses the list.
Result<std::vector<Rule>> read_rule_list(simdjson::dom::element value,
                                         ObjectOrder order = ObjectOrder::kAsWritten);
Result<std::vector<Shortcut>> read_shortcut_list(simdjson::dom::element value,
                                                 ObjectOrder order = ObjectOrder::kAsWritten);

Result<MicrophoneSettings> read_microphone_settings_json(std::string_view text);
Result<CloudSettings> read_cloud_settings_json(std::string_view text);
Result<Rule> read_rule_json(std::string_view text);
Result<Shortcut> read_shortcut_json(std::string_view text);
Result<Settings> read_settings_json(std::string_view text);

void write_microphone_settings(JsonWriter& out, const MicrophoneSettings& value);
void write_cloud_settings(JsonWriter& out, const CloudSettings& value);
void write_rule(JsonWriter& out, const Rule& value);
void write_shortcut(JsonWriter& out, const Shortcut& value);
void write_settings(JsonWriter& out, const Settings& value);

std::string serialize_microphone_settings_compact(const MicrophoneSettings& value);
std::string serialize_microphone_settings_pretty(const MicrophoneSettings& value);
std::string serialize_cloud_settings_compact(const CloudSettings& value);
std::string serialize_cloud_settings_pretty(const CloudSettings& value);
std::string serialize_rule_compact(const Rule& value);
std::string serialize_rule_pretty(const Rule& value);
std::string serialize_shortcut_compact(const Shortcut& value);
std::string serialize_shortcut_pretty(const Shortcut& value);
std::string serialize_settings_compact(const Settings& value);
std::string serialize_settings_pretty(const Settings& value);

}  // namespace corvane
