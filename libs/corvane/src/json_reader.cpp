/*
 * Turns simdjson DOM elements into checked C++ values and builds the error texts used when they do
 * not fit. parse_json_text refuses a leading byte-order mark, makes sure the parser has storage
 * and a depth limit no deeper than kMaxJsonDepth, then parses; the read_json_* functions then
 * check each element's type and range. Integer readers go through read_integer, which also
 * recognises strings carrying the oversized-integer mark, but only while an OversizedIntegerScope
 * is alive on the same thread, and reports them as out-of-range integers. Refusals share the shape
 * "invalid type: X, expected Y" or "invalid value: ..., expected Y".
 */
#include "corvane/json_reader.h"

#include <charconv>
#include <limits>
#include <string>

namespace corvane {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Whether strings holding the oversized-integer mark stand for integers on this thread.
thread_local bool oversized_integers_marked = false;

// Range-checks a parsed number against T and returns it, or an error naming the number and
// type_name; for T = uint8_t both 300 and -1 give "invalid value: integer `300`, expected u8" with
// their own digits.
template <typename T>
Result<T> read_integer(element value, std::string_view type_name) {
  switch (value.type()) {
    case element_type::INT64: {
      const std::int64_t number = value.get_int64().value_unsafe();
      if constexpr (std::is_signed_v<T>) {
        // Both limits convert to int64, so for int8_t only -128..127 pass; 200 falls through to
        // the error below.
        if (number >= std::numeric_limits<T>::min() && number <= std::numeric_limits<T>::max()) {
          return static_cast<T>(number);
        }
      } else {
        // The sign test must come first: -1 cast to uint64 is the largest value, which would pass
        // the bound when T is uint64_t.
        if (number >= 0 && static_cast<std::uint64_t>(number) <= std::numeric_limits<T>::max()) {
          return static_cast<T>(number);
        }
      }
      return std::unexpected("invalid value: integer `" + std::to_string(number) + "`, expected " +
                             std::string(type_name));
    }
    case element_type::UINT64: {
      // Only numbers above the signed 64-bit range are held as unsigned.
      const std::uint64_t number = value.get_uint64().value_unsafe();
      // Only uint64_t can hold these; every narrower or signed T refuses them, e.g.
      // 18446744073709551615 read as u32.
      if constexpr (std::is_same_v<T, std::uint64_t>) {
        return number;
      } else {
        return std::unexpected("invalid value: integer `" + std::to_string(number) +
                               "`, expected " + std::string(type_name));
      }
    }
    // Everything that is not an integer lands here, floats such as 3.5 included; a marked string
    // is reported as an out-of-range integer with its digits, anything else gets the type refusal.
    default:
      if (auto oversized = oversized_integer(value)) {
        return std::unexpected("invalid value: integer `" + std::string(*oversized) +
                               "`, expected " + std::string(type_name));
      }
      return std::unexpected(json_type_refusal(value, type_name));
  }
}

}  // namespace

// Saves the flag as it was, so a nested scope's destructor puts back true rather than false.
OversizedIntegerScope::OversizedIntegerScope() : outer_(oversized_integers_marked) {
  oversized_integers_marked = true;
}

// Restores the saved value instead of clearing it, so scopes must end in reverse order of their
// start, as locals do.
OversizedIntegerScope::~OversizedIntegerScope() {
  oversized_integers_marked = outer_;
}

// Returns the digits after the mark, or nullopt when marking is off on this thread, the element is
// not a string, or the string does not start with the mark.
std::optional<std::string_view> oversized_integer(element value) {
  if (!oversized_integers_marked || value.type() != element_type::STRING) {
    return std::nullopt;
  }
  const std::string_view text = value.get_string().value_unsafe();
  // The empty test guards front(), which must not be called on an empty view.
  if (text.empty() || text.front() != kOversizedIntegerMark) {
    return std::nullopt;
  }
  return text.substr(1);
}

// While a scope is active a marked string counts as an integer, so the text readers refuse it;
// outside a scope any string passes.
bool is_json_string(element value) {
  return value.type() == element_type::STRING && !oversized_integer(value);
}

// Builds a parser with the minimal capacity and the depth cap kMaxJsonDepth; the out-of-memory
// error is reported only by parse_json_text.
simdjson::dom::parser make_json_parser() {
  simdjson::dom::parser parser;
  // The capacity grows with the input; the depth limit stays.
  // A failed allocation leaves the parser empty; parse_json_text then tries again.
  if (parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kMaxJsonDepth) !=
      simdjson::SUCCESS) {
    return simdjson::dom::parser{};
  }
  return parser;
}

// The returned element points into the parser's storage, so it is valid only until that parser
// parses again or is destroyed.
Result<simdjson::dom::element> parse_json_text(simdjson::dom::parser& parser,
                                               std::string_view text) {
  // A state file written by another editor may start with a byte-order mark; it is not JSON.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::unexpected(std::string("expected value at line 1 column 1 (byte-order mark)"));
  }
  // A parser from elsewhere may allow deeper nesting or have no storage yet; either way it is
  // reallocated with the depth cap before parsing.
  if (parser.max_depth() > kMaxJsonDepth || parser.capacity() == 0) {
    if (parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kMaxJsonDepth) !=
        simdjson::SUCCESS) {
      return std::unexpected(std::string("out of memory"));
    }
  }
  element root;
  // The third argument lets simdjson copy the text into a padded buffer when needed, so callers
  // need not pad it.
  const auto error = parser.parse(text.data(), text.size(), true).get(root);
  if (error != simdjson::SUCCESS) {
    // Parse errors come back as simdjson's own message text.
    return std::unexpected(std::string(simdjson::error_message(error)));
  }
  return root;
}

// Names the found value for scalars and only the kind for containers; the number 7 where a string
// is wanted gives "invalid type: integer `7`, expected a string".
std::string json_type_refusal(simdjson::dom::element found, std::string_view expected) {
  std::string text = "invalid type: ";
  switch (found.type()) {
    case element_type::NULL_VALUE:
      text += "null";
      break;
    case element_type::BOOL:
      text += found.get_bool().value_unsafe() ? "boolean `true`" : "boolean `false`";
      break;
    case element_type::INT64:
      text += "integer `" + std::to_string(found.get_int64().value_unsafe()) + "`";
      break;
    case element_type::UINT64:
      text += "integer `" + std::to_string(found.get_uint64().value_unsafe()) + "`";
      break;
    case element_type::DOUBLE: {
      // A whole number written with a fraction is named as the float it is.
      char buffer[40];
      // With no format given, to_chars writes the shortest text that reads back to the same
      // double; 40 bytes hold any such text.
      const auto result =
          std::to_chars(buffer, buffer + sizeof buffer, found.get_double().value_unsafe());
      text += "floating point `" + std::string(buffer, result.ptr) + "`";
      break;
    }
    case element_type::STRING:
      // A marked string is named as the integer it carries, in the same words read_integer uses.
      if (auto oversized = oversized_integer(found)) {
        text += "integer `" + std::string(*oversized) + "`";
        break;
      }
      // Never quoted: a request may carry a secret in any string.
      text += "string";
      break;
    case element_type::ARRAY:
      text += "sequence";
      break;
    case element_type::OBJECT:
      text += "map";
      break;
  }
  text += ", expected ";
  text += expected;
  return text;
}

std::string json_missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string json_duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

std::string json_invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// Picks the singular for one member: length 3 against 1 gives "invalid length 3, expected 1
// element in sequence", against 2 "expected 2 elements in sequence".
std::string json_too_many_elements(std::size_t length, std::size_t members) {
  if (members == 1) {
    return json_invalid_length(length, "1 element in sequence");
  }
  return json_invalid_length(length, std::to_string(members) + " elements in sequence");
}

// The type names passed to read_integer appear verbatim in its error texts.
Result<std::uint8_t> read_json_u8(element value) {
  return read_integer<std::uint8_t>(value, "u8");
}
Result<std::uint32_t> read_json_u32(element value) {
  return read_integer<std::uint32_t>(value, "u32");
}
Result<std::uint64_t> read_json_u64(element value) {
  return read_integer<std::uint64_t>(value, "u64");
}
Result<std::int8_t> read_json_i8(element value) {
  return read_integer<std::int8_t>(value, "i8");
}
Result<std::int32_t> read_json_i32(element value) {
  return read_integer<std::int32_t>(value, "i32");
}

Result<bool> read_json_bool(element value) {
  if (value.type() != element_type::BOOL) {
    return std::unexpected(json_type_refusal(value, "a boolean"));
  }
  return value.get_bool().value_unsafe();
}

// The view points into the parser's storage; read_json_text copies it for values that must outlive
// the parse.
Result<std::string_view> read_json_text_view(element value) {
  if (!is_json_string(value)) {
    return std::unexpected(json_type_refusal(value, "a string"));
  }
  return value.get_string().value_unsafe();
}

Result<std::string> read_json_text(element value) {
  if (!is_json_string(value)) {
    return std::unexpected(json_type_refusal(value, "a string"));
  }
  return std::string(value.get_string().value_unsafe());
}

// Stops at the first item that is not a string and returns that item's error; the partial list is
// dropped.
Result<std::vector<std::string>> read_json_text_list(element value) {
  if (value.type() != element_type::ARRAY) {
    return std::unexpected(json_type_refusal(value, "a sequence"));
  }
  std::vector<std::string> list;
  const simdjson::dom::array items = value.get_array().value_unsafe();
  for (element item : items) {
    auto text = read_json_text(item);
    if (!text) {
      return std::unexpected(std::move(text.error()));
    }
    list.push_back(std::move(*text));
  }
  return list;
}

// One item out of 0..255, e.g. 256, fails the whole list with the u8 range error.
Result<std::vector<std::uint8_t>> read_json_u8_list(element value) {
  if (value.type() != element_type::ARRAY) {
    return std::unexpected(json_type_refusal(value, "a sequence"));
  }
  std::vector<std::uint8_t> list;
  const simdjson::dom::array items = value.get_array().value_unsafe();
  for (element item : items) {
    auto number = read_json_u8(item);
    if (!number) {
      return std::unexpected(std::move(number.error()));
    }
    list.push_back(*number);
  }
  return list;
}

}  // namespace corvane
