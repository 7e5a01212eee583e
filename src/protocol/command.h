#pragma once

#include <simdjson.h>

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/settings.h"

namespace sayloom::protocol {

// The request record. Every action the page asks for, and every action the program's own
// callbacks (tray, shortcuts, window events, second start, quit thread, guided registration)
// start, is one Command. A Command owns its texts and lists and is moved from its producer
// through the request queue to the runtime worker; it is never shared and never written back
// to JSON. Plain value; whichever thread holds it owns it.
//
// The alternatives stand in a fixed order: their index is the operation's identity everywhere
// (the handler's case, the widget window's rights, the stale-request rule). Never reorder.

struct RecordNote {
  std::uint64_t id = 0;
  bool operator==(const RecordNote&) const = default;
};
struct WidgetCollapse {
  bool collapsed = false;
  bool operator==(const WidgetCollapse&) const = default;
};
struct SaveWidgetPosition {
  bool operator==(const SaveWidgetPosition&) const = default;
};
struct Widget {
  bool enabled = false;
  bool operator==(const Widget&) const = default;
};
struct WidgetTarget {
  std::uint8_t slot = 0;  // 0: the field that has the keyboard focus; 1 to 5: that slot
  bool operator==(const WidgetTarget&) const = default;
};
struct WidgetRecord {
  bool operator==(const WidgetRecord&) const = default;
};
struct DeleteModel {
  std::string model;
  bool operator==(const DeleteModel&) const = default;
};
struct SaveCredential {
  std::string provider;
  std::string key;  // an API key: never logged, never quoted in a message
  bool operator==(const SaveCredential&) const = default;
};
struct DeleteCredential {
  std::string provider;
  bool operator==(const DeleteCredential&) const = default;
};
struct DeleteHistory {
  std::uint64_t id = 0;
  bool operator==(const DeleteHistory&) const = default;
};
struct ClearHistory {
  bool operator==(const ClearHistory&) const = default;
};
struct AlwaysOnTop {
  bool enabled = false;
  bool operator==(const AlwaysOnTop&) const = default;
};
struct Snapshot {
  bool operator==(const Snapshot&) const = default;
};
struct Draft {
  std::string key;  // "current", "task:<id>" or "note:<id>"
  bool dirty = false;
  bool operator==(const Draft&) const = default;
};
struct Record {
  bool prepared = false;
  bool operator==(const Record&) const = default;
};
struct Stop {
  bool operator==(const Stop&) const = default;
};
struct Cancel {
  bool operator==(const Cancel&) const = default;
};
struct Capture {
  std::uint8_t slot = 0;
  bool operator==(const Capture&) const = default;
};
struct GuidedCapture {
  std::uint8_t slot = 0;
  bool operator==(const GuidedCapture&) const = default;
};
struct Unbind {
  std::uint8_t slot = 0;
  bool operator==(const Unbind&) const = default;
};
struct CheckTarget {
  std::uint8_t slot = 0;
  bool operator==(const CheckTarget&) const = default;
};
struct Edit {
  std::string text;
  std::uint64_t revision = 0;
  bool operator==(const Edit&) const = default;
};
struct Restore {
  bool operator==(const Restore&) const = default;
};
struct Correct {
  bool operator==(const Correct&) const = default;
};
struct Deliver {
  std::uint8_t slot = 0;
  std::optional<std::uint64_t> taskId;  // none: the current text
  std::uint64_t revision = 0;
  bool operator==(const Deliver&) const = default;
};
struct Acknowledge {
  bool operator==(const Acknowledge&) const = default;
};
struct SaveTask {
  std::string title;
  std::optional<std::uint8_t> slot;
  bool operator==(const SaveTask&) const = default;
};
struct UpdateTask {
  std::uint64_t id = 0;
  std::string title;
  std::string text;
  std::optional<std::uint8_t> slot;
  std::uint64_t revision = 0;
  bool operator==(const UpdateTask&) const = default;
};
struct MoveTask {
  std::uint64_t id = 0;
  std::int32_t offset = 0;
  bool operator==(const MoveTask&) const = default;
};
struct DeleteTask {
  std::uint64_t id = 0;
  bool operator==(const DeleteTask&) const = default;
};
struct SaveNote {
  std::vector<std::string> labels;  // an empty list when the request leaves it out
  std::optional<std::uint64_t> id;  // none: a new note
  std::string title;
  std::string body;
  std::vector<std::uint8_t> tags;
  std::uint64_t revision = 0;
  bool operator==(const SaveNote&) const = default;
};
struct DeleteNote {
  std::uint64_t id = 0;
  bool operator==(const DeleteNote&) const = default;
};
struct TranscribePartial {
  bool operator==(const TranscribePartial&) const = default;
};
struct MicStart {
  std::string id;
  corvane::MicrophoneSettings microphone;
  bool operator==(const MicStart&) const = default;
};
struct MicEnd {
  std::string id;
  bool operator==(const MicEnd&) const = default;
};
struct MicPlay {
  std::string id;
  std::int8_t gain = 0;  // decibels
  bool operator==(const MicPlay&) const = default;
};
struct MicStop {
  std::string id;
  std::uint32_t playId = 0;
  bool operator==(const MicStop&) const = default;
};
struct MicClear {
  std::optional<std::string> id;  // none: whatever test exists
  bool operator==(const MicClear&) const = default;
};
struct Settings {
  corvane::Settings settings;
  bool operator==(const Settings&) const = default;
};
struct ShortcutCapture {
  bool active = false;
  bool operator==(const ShortcutCapture&) const = default;
};
struct ResetShortcuts {
  bool operator==(const ResetShortcuts&) const = default;
};
struct Download {
  std::string model;
  bool operator==(const Download&) const = default;
};
struct RetrySave {
  bool operator==(const RetrySave&) const = default;
};
struct Export {
  bool operator==(const Export&) const = default;
};
struct Show {
  bool operator==(const Show&) const = default;
};

using Command =
    std::variant<RecordNote, WidgetCollapse, SaveWidgetPosition, Widget, WidgetTarget, WidgetRecord,
                 DeleteModel, SaveCredential, DeleteCredential, DeleteHistory, ClearHistory,
                 AlwaysOnTop, Snapshot, Draft, Record, Stop, Cancel, Capture, GuidedCapture, Unbind,
                 CheckTarget, Edit, Restore, Correct, Deliver, Acknowledge, SaveTask, UpdateTask,
                 MoveTask, DeleteTask, SaveNote, DeleteNote, TranscribePartial, MicStart, MicEnd,
                 MicPlay, MicStop, MicClear, Settings, ShortcutCapture, ResetShortcuts, Download,
                 RetrySave, Export, Show>;

inline constexpr std::size_t kCommandOpCount = 45;
static_assert(std::variant_size_v<Command> == kCommandOpCount);

// The op names as the page writes them, by operation index.
inline constexpr std::array<std::string_view, kCommandOpCount> kCommandOpNames = {
    "recordNote",
    "widgetCollapse",
    "saveWidgetPosition",
    "widget",
    "widgetTarget",
    "widgetRecord",
    "deleteModel",
    "saveCredential",
    "deleteCredential",
    "deleteHistory",
    "clearHistory",
    "alwaysOnTop",
    "snapshot",
    "draft",
    "record",
    "stop",
    "cancel",
    "capture",
    "guidedCapture",
    "unbind",
    "checkTarget",
    "edit",
    "restore",
    "correct",
    "deliver",
    "acknowledge",
    "saveTask",
    "updateTask",
    "moveTask",
    "deleteTask",
    "saveNote",
    "deleteNote",
    "transcribePartial",
    "micStart",
    "micEnd",
    "micPlay",
    "micStop",
    "micClear",
    "settings",
    "shortcutCapture",
    "resetShortcuts",
    "download",
    "retrySave",
    "export",
    "show"};

// The operation index of alternative T: command_op_index<Deliver> == 24.
template <typename T, std::size_t I = 0>
consteval std::size_t command_op_index_of() {
  if constexpr (std::is_same_v<T, std::variant_alternative_t<I, Command>>) {
    return I;
  } else {
    return command_op_index_of<T, I + 1>();
  }
}
template <typename T>
inline constexpr std::size_t command_op_index = command_op_index_of<T>();

// The operation index (0 to 44) of a command.
inline std::size_t command_op(const Command& command) {
  return command.index();
}
inline std::string_view command_op_name(const Command& command) {
  return kCommandOpNames[command.index()];
}

// The only operations the widget window "recording" may send; the main window may send all.
using CommandOpSet = std::bitset<kCommandOpCount>;
CommandOpSet widget_window_ops();
bool widget_window_may_send(std::size_t op);

// The op index of an op name (exact bytes, case-sensitive, nothing trimmed), or the refusal
// "unknown variant `<text>`, expected one of `recordNote`, ..., `show`".
std::expected<std::size_t, std::string> identify_command_op(std::string_view text);

// Decodes the parsed JSON value of a request: an object tagged by "op" or an array whose first
// element is the op. Gives the Command or the refusal text of the first problem met. A refusal
// names members and kinds of values but never repeats a string value of the request, which may
// be an API key. Reads no state; any thread may call it.
std::expected<Command, std::string> deserialize_command(simdjson::dom::element value);

// Integers beyond 64 bits. The JSON parser holds none: it refuses the whole text with its number
// error, which names neither the integer nor the field. mark_oversized_integers gives the text of
// a request again with each such integer (outside strings, written without fraction or exponent)
// turned into a marked string (corvane::kOversizedIntegerMark), or none when the text holds no
// such integer or spells the mark itself (\u0000), so that the parser's own refusal stands.
// deserialize_oversized_command decodes the value parsed from that text: a marked integer is
// refused for the field that holds it, as any integer out of its field's range or of the wrong
// kind would be. Any thread.
std::optional<std::string> mark_oversized_integers(std::string_view json);
std::expected<Command, std::string> deserialize_oversized_command(simdjson::dom::element value);

// The records inside a request, read like an operation's fields: an object (members examined in
// ascending byte order of their names, unknown ones skipped) or an array by position.
std::expected<corvane::Settings, std::string> read_settings_content(simdjson::dom::element value);
std::expected<corvane::MicrophoneSettings, std::string> read_microphone_settings_content(
    simdjson::dom::element value);
std::expected<corvane::CloudSettings, std::string> read_cloud_settings_content(
    simdjson::dom::element value);
std::expected<corvane::Rule, std::string> read_rule_content(simdjson::dom::element value);
std::expected<corvane::Shortcut, std::string> read_shortcut_content(simdjson::dom::element value);

}  // namespace sayloom::protocol
