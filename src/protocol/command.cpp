/*
 * Turns a parsed JSON request into the Command variant. A request is either an object whose "op"
 * member names the operation beside named fields, or an array holding the op first and the fields
 * by position after it. Each alternative's fields are declared once in a Fields tuple of name,
 * member pointer and absence rule; one generic object reader and one array reader walk that tuple,
 * and their instantiations are gathered into tables indexed by the op. A separate pass over raw
 * JSON text wraps integers too wide for 64 bits in strings.
 */
#include "protocol/command.h"

#include <algorithm>
#include <tuple>
#include <type_traits>
#include <utility>

#include "corvane/json_reader.h"

namespace sayloom::protocol {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

using Status = std::expected<void, std::string>;

// One member of a request object: its name and value, as the parsed value holds them.
struct Member {
  // Views into the parsed document, so a Members list is valid only while that document lives.
  std::string_view name;
  element value;
};
using Members = std::vector<Member>;

// --- field values ---------------------------------------------------------------------------

template <typename T, typename Read>
Status assign(T& out, Read&& read) {
  // Runs the reader; on failure its error text is passed on and out keeps its old value.
  auto result = read();
  if (!result) {
    return std::unexpected(std::move(result.error()));
  }
  out = std::move(*result);
  return {};
}

// One overload per member type a field can have; the corvane reader decides which JSON values are
// accepted.
Status read_value(element value, std::uint8_t& out) {
  return assign(out, [&] { return corvane::read_json_u8(value); });
}
Status read_value(element value, std::uint32_t& out) {
  return assign(out, [&] { return corvane::read_json_u32(value); });
}
Status read_value(element value, std::uint64_t& out) {
  return assign(out, [&] { return corvane::read_json_u64(value); });
}
Status read_value(element value, std::int8_t& out) {
  return assign(out, [&] { return corvane::read_json_i8(value); });
}
Status read_value(element value, std::int32_t& out) {
  return assign(out, [&] { return corvane::read_json_i32(value); });
}
Status read_value(element value, bool& out) {
  return assign(out, [&] { return corvane::read_json_bool(value); });
}
Status read_value(element value, std::string& out) {
  return assign(out, [&] { return corvane::read_json_text(value); });
}
Status read_value(element value, std::vector<std::string>& out) {
  return assign(out, [&] { return corvane::read_json_text_list(value); });
}
Status read_value(element value, std::vector<std::uint8_t>& out) {
  return assign(out, [&] { return corvane::read_json_u8_list(value); });
}
// Nested records are read through the name-ordered readers at the end of the file.
Status read_value(element value, corvane::MicrophoneSettings& out) {
  return assign(out, [&] { return read_microphone_settings_content(value); });
}
Status read_value(element value, corvane::Settings& out) {
  return assign(out, [&] { return read_settings_content(value); });
}
template <typename T>
Status read_value(element value, std::optional<T>& out) {
  // JSON null means none; any other value must read as T, and out changes only if it does, so
  // "taskId": null gives none.
  if (value.type() == element_type::NULL_VALUE) {
    out.reset();
    return {};
  }
  T item{};
  if (Status status = read_value(value, item); !status) {
    return status;
  }
  out = std::move(item);
  return {};
}

// --- the fields of each operation -----------------------------------------------------------

// What a field becomes when the request leaves it out.
enum class WhenAbsent {
  kRefused,    // required
  kNone,       // optional: none (object form only; the array form must hold null)
  kEmptyList,  // `labels` of saveNote: an empty list in both forms
};

// Ties a JSON field name to the member of alternative Alt it fills, with what the field becomes
// when absent.
template <typename Alt, typename T>
struct Field {
  std::string_view name;
  T Alt::*member;
  WhenAbsent absent = WhenAbsent::kRefused;
};

template <typename Alt, typename T>
constexpr Field<Alt, T> field(std::string_view name, T Alt::*member) {
  return {name, member, WhenAbsent::kRefused};
}
// Only std::optional members can be made optional here, so a kNone field always has an empty
// default to fall back on.
template <typename Alt, typename T>
constexpr Field<Alt, std::optional<T>> optional_field(std::string_view name,
                                                      std::optional<T> Alt::*member) {
  return {name, member, WhenAbsent::kNone};
}

// The declared fields of each alternative, in declared order (the array form's order).
template <typename Alt>
struct Fields {
  static constexpr std::tuple<> list{};  // the fourteen operations without fields
};
// Specialises Fields for one alternative; make_tuple keeps each Field's own member type, so fields
// of mixed types sit in one constexpr tuple.
#define SAYLOOM_FIELDS(Alt, ...)                               \
  template <>                                                  \
  struct Fields<Alt> {                                         \
    static constexpr auto list = std::make_tuple(__VA_ARGS__); \
  }

SAYLOOM_FIELDS(RecordNote, field("id", &RecordNote::id));
SAYLOOM_FIELDS(WidgetCollapse, field("collapsed", &WidgetCollapse::collapsed));
SAYLOOM_FIELDS(Widget, field("enabled", &Widget::enabled));
SAYLOOM_FIELDS(WidgetTarget, field("slot", &WidgetTarget::slot));
SAYLOOM_FIELDS(DeleteModel, field("model", &DeleteModel::model));
SAYLOOM_FIELDS(SaveCredential, field("provider", &SaveCredential::provider),
               field("key", &SaveCredential::key));
SAYLOOM_FIELDS(DeleteCredential, field("provider", &DeleteCredential::provider));
SAYLOOM_FIELDS(DeleteHistory, field("id", &DeleteHistory::id));
SAYLOOM_FIELDS(AlwaysOnTop, field("enabled", &AlwaysOnTop::enabled));
SAYLOOM_FIELDS(Draft, field("key", &Draft::key), field("dirty", &Draft::dirty));
SAYLOOM_FIELDS(Record, field("prepared", &Record::prepared));
SAYLOOM_FIELDS(Capture, field("slot", &Capture::slot));
SAYLOOM_FIELDS(GuidedCapture, field("slot", &GuidedCapture::slot));
SAYLOOM_FIELDS(Unbind, field("slot", &Unbind::slot));
SAYLOOM_FIELDS(CheckTarget, field("slot", &CheckTarget::slot));
SAYLOOM_FIELDS(Edit, field("text", &Edit::text), field("revision", &Edit::revision));
// taskId sits between two required fields, so the array form still needs an element there, null
// for none, before revision.
SAYLOOM_FIELDS(Deliver, field("slot", &Deliver::slot), optional_field("taskId", &Deliver::taskId),
               field("revision", &Deliver::revision));
SAYLOOM_FIELDS(SaveTask, field("title", &SaveTask::title), optional_field("slot", &SaveTask::slot));
SAYLOOM_FIELDS(UpdateTask, field("id", &UpdateTask::id), field("title", &UpdateTask::title),
               field("text", &UpdateTask::text), optional_field("slot", &UpdateTask::slot),
               field("revision", &UpdateTask::revision));
SAYLOOM_FIELDS(MoveTask, field("id", &MoveTask::id), field("offset", &MoveTask::offset));
SAYLOOM_FIELDS(DeleteTask, field("id", &DeleteTask::id));
// Parenthesised because the commas inside the braces and template arguments would otherwise split
// the macro arguments; labels comes first, so in the array form it takes the first element after
// the op.
SAYLOOM_FIELDS(SaveNote,
               (Field<SaveNote, std::vector<std::string>>{"labels", &SaveNote::labels,
                                                          WhenAbsent::kEmptyList}),
               optional_field("id", &SaveNote::id), field("title", &SaveNote::title),
               field("body", &SaveNote::body), field("tags", &SaveNote::tags),
               field("revision", &SaveNote::revision));
SAYLOOM_FIELDS(DeleteNote, field("id", &DeleteNote::id));
SAYLOOM_FIELDS(MicStart, field("id", &MicStart::id), field("microphone", &MicStart::microphone));
SAYLOOM_FIELDS(MicEnd, field("id", &MicEnd::id));
SAYLOOM_FIELDS(MicPlay, field("id", &MicPlay::id), field("gain", &MicPlay::gain));
SAYLOOM_FIELDS(MicStop, field("id", &MicStop::id), field("playId", &MicStop::playId));
// With only an optional field, the object form may give the op alone, while the array form needs a
// null after the op for none.
SAYLOOM_FIELDS(MicClear, optional_field("id", &MicClear::id));
SAYLOOM_FIELDS(Settings, field("settings", &Settings::settings));
SAYLOOM_FIELDS(ShortcutCapture, field("active", &ShortcutCapture::active));
SAYLOOM_FIELDS(Download, field("model", &Download::model));

#undef SAYLOOM_FIELDS

// Zero for the field-less operations, which use the empty default tuple.
template <typename Alt>
constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(Fields<Alt>::list)>>;

// Calls visit(index, field) for each declared field in order until one returns an error.
template <typename Alt, typename Visit>
Status for_each_field(Visit&& visit) {
  Status status;
  std::apply(
      [&](const auto&... fields) {
        // The position in declared order, shared by the seen flags and the array form's element
        // order.
        std::size_t index = 0;
        // The comma fold stops calling visit once a field has failed.
        ((status ? (status = visit(index++, fields), 0) : 0), ...);
      },
      Fields<Alt>::list);
  return status;
}

// "struct variant Command::Deliver with 3 elements"
std::string length_expectation(std::size_t op, std::size_t fields) {
  // The first letter is uppercased by ASCII arithmetic, which needs the op name to start with a
  // lowercase letter; "element" is pluralised for any count but one.
  std::string text = "struct variant Command::";
  const std::string_view name = kCommandOpNames[op];
  text += static_cast<char>(name[0] - 'a' + 'A');
  text += name.substr(1);
  text += " with ";
  text += std::to_string(fields);
  text += fields == 1 ? " element" : " elements";
  return text;
}

// Object form: the kept members, in ascending byte order of their names, each name once.
template <typename Alt>
std::expected<Command, std::string> read_object_form(const Members& members) {
  // Value-initialised, so optional fields start as none and labels as an empty list before any
  // member is read.
  Alt alt{};
  std::array<bool, kFieldCount<Alt> + 1> seen{};  // + 1: no zero-sized array for field-less ops
  for (const Member& member : members) {
    // Each member is offered to every field; only the field of the same name reads it, and a
    // member no field names is passed over without error.
    Status status = for_each_field<Alt>([&](std::size_t index, const auto& field) -> Status {
      if (field.name != member.name) {
        return {};
      }
      if (seen[index]) {
        return std::unexpected(corvane::json_duplicate_field(field.name));
      }
      seen[index] = true;
      // Reads straight into the alternative through the member pointer; the first value that fails
      // to read ends the whole request with its error.
      return read_value(member.value, alt.*field.member);
    });
    if (!status) {
      return std::unexpected(std::move(status.error()));
    }
  }
  // Optional fields and `labels` already hold none and the empty list.
  Status status = for_each_field<Alt>([&](std::size_t index, const auto& field) -> Status {
    // Only required fields are checked: an Edit object without "revision" is refused with
    // json_missing_field for revision.
    if (!seen[index] && field.absent == WhenAbsent::kRefused) {
      return std::unexpected(corvane::json_missing_field(field.name));
    }
    return {};
  });
  if (!status) {
    return std::unexpected(std::move(status.error()));
  }
  return Command(std::in_place_type<Alt>, std::move(alt));
}

// Array form: the elements after the op, the fields by position.
template <typename Alt>
std::expected<Command, std::string> read_array_form(const std::vector<element>& items) {
  // Used only to name the operation in the length error.
  constexpr std::size_t kOp = command_op_index<Alt>;
  Alt alt{};
  std::size_t next = 0;
  Status status = for_each_field<Alt>([&](std::size_t index, const auto& field) -> Status {
    // Elements are taken in declared order, one per field, until they run out.
    if (next < items.size()) {
      return read_value(items[next++], alt.*field.member);
    }
    // When elements run out, a kEmptyList field is left empty and any other field is refused: Edit
    // given only its text fails at index 1, expecting 2 elements.
    if (field.absent == WhenAbsent::kEmptyList) {
      return {};
    }
    return std::unexpected(
        corvane::json_invalid_length(index, length_expectation(kOp, kFieldCount<Alt>)));
  });
  if (!status) {
    return std::unexpected(std::move(status.error()));
  }
  // Surplus elements are refused after all fields have read, e.g. three elements for Edit's two
  // fields.
  if (next < items.size()) {
    return std::unexpected(corvane::json_too_many_elements(items.size(), kFieldCount<Alt>));
  }
  return Command(std::in_place_type<Alt>, std::move(alt));
}

using ObjectReader = std::expected<Command, std::string> (*)(const Members&);
using ArrayReader = std::expected<Command, std::string> (*)(const std::vector<element>&);

template <std::size_t... I>
constexpr std::array<ObjectReader, kCommandOpCount> make_object_readers(std::index_sequence<I...>) {
  return {&read_object_form<std::variant_alternative_t<I, Command>>...};
}
template <std::size_t... I>
constexpr std::array<ArrayReader, kCommandOpCount> make_array_readers(std::index_sequence<I...>) {
  return {&read_array_form<std::variant_alternative_t<I, Command>>...};
}
constexpr auto kObjectReaders = make_object_readers(std::make_index_sequence<kCommandOpCount>());
constexpr auto kArrayReaders = make_array_readers(std::make_index_sequence<kCommandOpCount>());

// The op's value: a string naming one of the operations.
std::expected<std::size_t, std::string> read_op(element value) {
  // The op must be a JSON string; any other type is refused as a variant identifier.
  if (!corvane::is_json_string(value)) {
    return std::unexpected(corvane::json_type_refusal(value, "variant identifier"));
  }
  return identify_command_op(value.get_string().value_unsafe());
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether a JSON integer's text lies beyond both i64 and u64. Malformed texts (a leading zero
// before more digits) are not touched: the parser refuses them for what they are.
bool beyond_64_bits(std::string_view number) {
  // Compares the digits against the magnitude limit as text: a longer run is beyond, and an
  // equal-length one compares like the number it spells. So -9223372036854775808 and
  // 18446744073709551615 fit, while -9223372036854775809 and 18446744073709551616 are beyond;
  // positive values between the i64 and u64 limits fit.
  const bool negative = number.starts_with('-');
  const std::string_view digits = negative ? number.substr(1) : number;
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) {
    return false;
  }
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
}

std::string unknown_variant_text(std::string_view text) {
  std::string message = "unknown variant `";
  message += text;
  message += "`, expected one of ";
  // Lists every op name in table order, each in backticks, separated by commas.
  for (std::size_t i = 0; i < kCommandOpCount; ++i) {
    if (i > 0) {
      message += ", ";
    }
    message += '`';
    message += kCommandOpNames[i];
    message += '`';
  }
  return message;
}

}  // namespace

CommandOpSet widget_window_ops() {
  CommandOpSet ops;
  // The ops a widget window may send; widget_window_may_send answers false for any other.
  for (std::size_t op :
       {command_op_index<WidgetCollapse>, command_op_index<Widget>, command_op_index<WidgetTarget>,
        command_op_index<WidgetRecord>, command_op_index<Snapshot>, command_op_index<Stop>,
        command_op_index<Cancel>, command_op_index<Show>}) {
    ops.set(op);
  }
  return ops;
}

bool widget_window_may_send(std::size_t op) {
  // Built once, on the first call.
  static const CommandOpSet ops = widget_window_ops();
  // An out-of-range op is answered false before test is reached.
  return op < kCommandOpCount && ops.test(op);
}

std::expected<std::size_t, std::string> identify_command_op(std::string_view text) {
  // Exact, case-sensitive match against the names in op order; the index found selects the reader
  // in the tables.
  for (std::size_t i = 0; i < kCommandOpCount; ++i) {
    if (kCommandOpNames[i] == text) {
      return i;
    }
  }
  return std::unexpected(unknown_variant_text(text));
}

std::expected<Command, std::string> deserialize_command(element value) {
  switch (value.type()) {
    case element_type::OBJECT: {
      // The request stands for a parsed map: its members in ascending byte order of their
      // names, a repeated name holding its last value, as the nested records are read
      // (ObjectOrder::kByName).
      const simdjson::dom::object object = value.get_object().value_unsafe();
      // All members are copied and stably sorted by name, so members of the same name keep their
      // document order.
      Members sorted;
      sorted.reserve(object.size());
      for (const simdjson::dom::key_value_pair member : object) {
        sorted.push_back({member.key, member.value});
      }
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const Member& a, const Member& b) { return a.name < b.name; });
      Members kept;
      kept.reserve(sorted.size());
      std::optional<std::size_t> op;
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        // Of a run of equal names only the last is kept: {"id":1,"id":2} sorts to id 1, id 2 and
        // keeps id 2.
        if (i + 1 < sorted.size() && sorted[i + 1].name == sorted[i].name) {
          continue;
        }
        if (sorted[i].name != "op") {
          // Kept unread until the op is known, so a bad value never hides a bad op.
          kept.push_back(sorted[i]);
          continue;
        }
        auto identified = read_op(sorted[i].value);
        if (!identified) {
          return std::unexpected(std::move(identified.error()));
        }
        op = *identified;
      }
      if (!op) {
        return std::unexpected(corvane::json_missing_field("op"));
      }
      // The kept members reach the reader still sorted by name, with op left out.
      return kObjectReaders[*op](kept);
    }
    case element_type::ARRAY: {
      const simdjson::dom::array array = value.get_array().value_unsafe();
      auto it = array.begin();
      // An empty array has no op and is refused as missing op.
      if (it == array.end()) {
        return std::unexpected(corvane::json_missing_field("op"));
      }
      auto op = read_op(*it);
      if (!op) {
        return std::unexpected(std::move(op.error()));
      }
      // The remaining elements are collected so the reader can count them and take them by
      // position.
      std::vector<element> items;
      for (++it; it != array.end(); ++it) {
        items.push_back(*it);
      }
      return kArrayReaders[*op](items);
    }
    default:
      // Strings, numbers, booleans and null cannot hold a command.
      return std::unexpected(corvane::json_type_refusal(value, "internally tagged enum Command"));
  }
}

std::optional<std::string> mark_oversized_integers(std::string_view json) {
  if (json.find("\\u0000") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string marked;
  marked.reserve(json.size() + 16);
  bool any = false;
  std::size_t i = 0;
  while (i < json.size()) {
    const char c = json[i];
    if (c == '"') {
      // A string, escapes included, is copied as it stands.
      std::size_t end = i + 1;
      while (end < json.size() && json[end] != '"') {
        // A backslash skips the character after it, so an escaped quote does not end the string.
        end += json[end] == '\\' ? 2 : 1;
      }
      // An unterminated string is copied to the end of the input.
      end = std::min(end + 1, json.size());
      marked.append(json.substr(i, end - i));
      i = end;
      continue;
    }
    if (c != '-' && !is_digit(c)) {
      marked += c;
      ++i;
      continue;
    }
    // Outside strings a minus or a digit starts a number.
    std::size_t end = i + 1;
    while (end < json.size() && is_digit(json[end])) {
      ++end;
    }
    bool integer = true;
    // Any fraction or exponent character makes the number a non-integer, which is copied unchanged
    // whatever its size.
    while (end < json.size() && (is_digit(json[end]) || json[end] == '.' || json[end] == 'e' ||
                                 json[end] == 'E' || json[end] == '+' || json[end] == '-')) {
      integer = false;
      ++end;
    }
    const std::string_view number = json.substr(i, end - i);
    if (integer && beyond_64_bits(number)) {
      marked += "\"\\u0000";
      marked += number;
      marked += '"';
      any = true;
    } else {
      marked += number;
    }
    i = end;
  }
  // nullopt when nothing was marked, so the caller can keep the original text.
  if (!any) {
    return std::nullopt;
  }
  return marked;
}

std::expected<Command, std::string> deserialize_oversized_command(element value) {
  // The corvane::OversizedIntegerScope object lives for the whole read and ends when the result is
  // returned.
  const corvane::OversizedIntegerScope marked;
  return deserialize_command(value);
}

// These readers pass ObjectOrder::kByName, matching the name-sorted handling of the request's own
// members.
std::expected<corvane::Settings, std::string> read_settings_content(element value) {
  return corvane::read_settings(value, corvane::ObjectOrder::kByName);
}

std::expected<corvane::MicrophoneSettings, std::string> read_microphone_settings_content(
    element value) {
  return corvane::read_microphone_settings(value, corvane::ObjectOrder::kByName);
}

std::expected<corvane::CloudSettings, std::string> read_cloud_settings_content(element value) {
  return corvane::read_cloud_settings(value, corvane::ObjectOrder::kByName);
}

std::expected<corvane::Rule, std::string> read_rule_content(element value) {
  return corvane::read_rule(value, corvane::ObjectOrder::kByName);
}

std::expected<corvane::Shortcut, std::string> read_shortcut_content(element value) {
  return corvane::read_shortcut(value, corvane::ObjectOrder::kByName);
}

}  // namespace sayloom::protocol
