/*
 * Shared reading and writing steps for the record types. A RecordSpec lists member names and what
 * absence means; read_record walks an object or array form and calls back with each member's
 * index, and the read_into overloads read members of every kind, recursing through optional and
 * vector. read_as and read_text_as wrap a record reader into a Result, and serialize_as runs a
 * write function into a fresh JsonWriter. Each record file defines a read_into that pairs its
 * RecordSpec with a lambda dispatching index to member.
 */
#pragma once

// Shared machinery of the record readers and writers; not part of the public interface.

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/document.h"
#include "corvane/json_reader.h"
#include "corvane/json_writer.h"
#include "corvane/result.h"

namespace corvane::detail {

using simdjson::dom::element;
using simdjson::dom::element_type;

// What a member reads as when the JSON value does not hold it.
enum class Absent {
  kRequired,      // refused in both forms
  kNullInObject,  // null in the object form; the array form must hold it
  kDefault,       // the member's default (null or a value) in both forms
};

struct MemberSpec {
  std::string_view name;
  Absent absent;
};

// expectation names the record in type refusals and length_text in array-form length errors; the
// order of members fixes both the callback index and the array positions.
template <std::size_t N>
struct RecordSpec {
  std::string_view expectation;  // "struct Slot"
  std::string_view length_text;  // "struct Slot with 4 elements"
  std::array<MemberSpec, N> members;
};

// Reads an object or array form, calling read_member(index, value) for each member present.
// Members that are absent keep the value they had, which callers set to the member's default.
template <std::size_t N, typename ReadMember>
Status read_record(element value, const RecordSpec<N>& spec, ObjectOrder order,
                   ReadMember&& read_member) {
  // Object and array are the only accepted forms; any other value, e.g. a string, is refused with
  // spec.expectation.
  const element_type type = value.type();
  if (type == element_type::OBJECT) {
    // seen catches a name given twice and afterwards tells which members were absent.
    std::array<bool, N> seen{};
    auto read_field = [&](std::string_view name, element member) -> Status {
      // Linear search over N names; the first match returns, so each name maps to at most one
      // index.
      for (std::size_t i = 0; i < N; ++i) {
        if (name != spec.members[i].name) {
          continue;
        }
        if (seen[i]) {
          return std::unexpected(json_duplicate_field(name));
        }
        seen[i] = true;
        return read_member(i, member);
      }
      // Names the record does not have are skipped; the parser already checked their values.
      return {};
    };
    const simdjson::dom::object object = value.get_object().value_unsafe();
    // kAsWritten reads in document order and refuses a repeated name; the other order sorts by
    // name and lets the last repeat win without an error.
    if (order == ObjectOrder::kAsWritten) {
      for (const simdjson::dom::key_value_pair field : object) {
        if (Status status = read_field(field.key, field.value); !status) {
          return status;
        }
      }
    } else {
      std::vector<std::pair<std::string_view, element>> fields;
      for (const simdjson::dom::key_value_pair field : object) {
        fields.emplace_back(field.key, field.value);
      }
      // stable_sort keeps document order among equal names, so the last of a group is the last one
      // written: for {"b":1,"a":2,"a":3} the list sorts to a:2, a:3, b:1 and a reads as 3.
      std::stable_sort(fields.begin(), fields.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // A map keeps the last value of a repeated name.
        if (i + 1 < fields.size() && fields[i + 1].first == fields[i].first) {
          continue;
        }
        if (Status status = read_field(fields[i].first, fields[i].second); !status) {
          return status;
        }
      }
    }
    // Only kRequired members fail when missing from the object form; the others keep the value the
    // caller set.
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && spec.members[i].absent == Absent::kRequired) {
        return std::unexpected(json_missing_field(spec.members[i].name));
      }
    }
    return {};
  }
  if (type == element_type::ARRAY) {
    const simdjson::dom::array items = value.get_array().value_unsafe();
    std::size_t index = 0;
    for (element item : items) {
      // The error reports the array's full size: 5 items for a 3-member record gives "invalid
      // length 5, expected 3 elements in sequence".
      if (index >= N) {
        return std::unexpected(json_too_many_elements(items.size(), N));
      }
      if (Status status = read_member(index, item); !status) {
        return status;
      }
      ++index;
    }
    // A short array may only leave out trailing kDefault members; ["x"] read as Rule stops at "to"
    // and gives "invalid length 1, expected struct Rule with 2 elements".
    for (; index < N; ++index) {
      if (spec.members[index].absent != Absent::kDefault) {
        return std::unexpected(json_invalid_length(index, spec.length_text));
      }
    }
    return {};
  }
  return std::unexpected(json_type_refusal(value, spec.expectation));
}

// Member readers, one per member type.
Status read_into(element value, Transcript& out, ObjectOrder order);
Status read_into(element value, Task& out, ObjectOrder order);
Status read_into(element value, Note& out, ObjectOrder order);
Status read_into(element value, Settings& out, ObjectOrder order);
Status read_into(element value, MicrophoneSettings& out, ObjectOrder order);
Status read_into(element value, CloudSettings& out, ObjectOrder order);
Status read_into(element value, Rule& out, ObjectOrder order);
Status read_into(element value, Shortcut& out, ObjectOrder order);
Status read_into(element value, Slot& out, ObjectOrder order);
Status read_into(element value, TargetLocator& out, ObjectOrder order);
Status read_into(element value, Delivery& out, ObjectOrder order);
Status read_into(element value, HistoryEntry& out, ObjectOrder order);
Status read_into(element value, Position& out, ObjectOrder order);
Status read_into(element value, Document& out, ObjectOrder order);

// A marked oversized-integer string is refused here like any other non-string.
inline Status read_into(element value, std::string& out, ObjectOrder) {
  if (!is_json_string(value)) {
    return std::unexpected(json_type_refusal(value, "a string"));
  }
  out.assign(value.get_string().value_unsafe());
  return {};
}

inline Status read_into(element value, bool& out, ObjectOrder) {
  auto result = read_json_bool(value);
  if (!result) {
    return std::unexpected(std::move(result.error()));
  }
  out = *result;
  return {};
}

// Adapts a Result-returning reader to the read-into form; out is left untouched on failure.
template <typename T, Result<T> (*Read)(element)>
Status read_number_into(element value, T& out) {
  auto result = Read(value);
  if (!result) {
    return std::unexpected(std::move(result.error()));
  }
  out = *result;
  return {};
}

inline Status read_into(element value, std::uint8_t& out, ObjectOrder) {
  return read_number_into<std::uint8_t, read_json_u8>(value, out);
}
inline Status read_into(element value, std::uint32_t& out, ObjectOrder) {
  return read_number_into<std::uint32_t, read_json_u32>(value, out);
}
inline Status read_into(element value, std::uint64_t& out, ObjectOrder) {
  return read_number_into<std::uint64_t, read_json_u64>(value, out);
}
inline Status read_into(element value, std::int8_t& out, ObjectOrder) {
  return read_number_into<std::int8_t, read_json_i8>(value, out);
}
inline Status read_into(element value, std::int32_t& out, ObjectOrder) {
  return read_number_into<std::int32_t, read_json_i32>(value, out);
}

// null empties the optional; any other value is read into a fresh T and moved in only on success,
// so a failed read leaves out unchanged.
template <typename T>
Status read_into(element value, std::optional<T>& out, ObjectOrder order) {
  if (value.type() == element_type::NULL_VALUE) {
    out.reset();
    return {};
  }
  T item{};
  if (Status status = read_into(value, item, order); !status) {
    return status;
  }
  out = std::move(item);
  return {};
}

// Elements are built in place so the nested read fills them directly; any failure clears the
// vector, leaving no partial list.
template <typename T>
Status read_into(element value, std::vector<T>& out, ObjectOrder order) {
  if (value.type() != element_type::ARRAY) {
    return std::unexpected(json_type_refusal(value, "a sequence"));
  }
  const simdjson::dom::array items = value.get_array().value_unsafe();
  out.clear();
  out.reserve(items.size());
  for (element item : items) {
    T& slot = out.emplace_back();
    if (Status status = read_into(item, slot, order); !status) {
      out.clear();
      return status;
    }
  }
  return {};
}

// Reads a record through its member reader.
template <typename T>
Result<T> read_as(element value, ObjectOrder order = ObjectOrder::kAsWritten) {
  // Members absent from the JSON keep the values from this value-initialized record.
  T record{};
  if (Status status = read_into(value, record, order); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return record;
}

// Reads a whole JSON text holding one record.
template <typename T>
Result<T> read_text_as(std::string_view text) {
  // A fresh parser per call; elements die with it at return, so the readers copy what they keep.
  simdjson::dom::parser parser = make_json_parser();
  auto root = parse_json_text(parser, text);
  if (!root) {
    return std::unexpected(std::move(root.error()));
  }
  return read_as<T>(*root);
}

// Write is a template argument, so each record's writer is chosen at compile time.
template <typename T, void (*Write)(JsonWriter&, const T&)>
std::string serialize_as(const T& value, JsonWriter::Layout layout) {
  JsonWriter out(layout);
  Write(out, value);
  return out.take();
}

// Member writers shared by the record writers.
inline void write_optional_text(JsonWriter& out, const std::optional<std::string>& value) {
  // An empty optional is written as null, which the optional reader turns back into an empty one.
  if (value) {
    out.string(*value);
  } else {
    out.null();
  }
}

}  // namespace corvane::detail
