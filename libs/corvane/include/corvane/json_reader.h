#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/result.h"

namespace corvane {

// How the object form of a record is walked. A saved document is read as written: a repeated
// member refuses the record. A page request is read as the parsed map it stands for: members in
// ascending byte order of their names, a repeated name keeping only its last value.
enum class ObjectOrder { kAsWritten, kByName };

// Deeper input than this is refused as malformed. The deepest record of the document is five
// levels down; the limit keeps a damaged or hostile file from costing more than a bounded parse.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses one JSON text with the depth limit. Refuses a leading byte-order mark, anything but
// JSON whitespace before or after the value, malformed JSON, invalid UTF-8 and raw control
// characters inside strings. The element stays valid until the parser parses again.
Result<simdjson::dom::element> parse_json_text(simdjson::dom::parser& parser,
                                               std::string_view text);

// A parser set up with the depth limit.
simdjson::dom::parser make_json_parser();

// Refusal texts of the JSON readers, shared with the request decoder so both speak alike.
std::string json_type_refusal(simdjson::dom::element found, std::string_view expected);
std::string json_missing_field(std::string_view name);
std::string json_duplicate_field(std::string_view name);
// "invalid length {position}, expected {expected}"
std::string json_invalid_length(std::size_t length, std::string_view expected);
// An array with more elements than the record has members.
std::string json_too_many_elements(std::size_t length, std::size_t members);

// Integers beyond 64 bits in a page request. The JSON parser holds none and refuses the whole
// text, so the request is parsed again with each such integer written as a string holding
// kOversizedIntegerMark and then the integer's text; no string of the request itself can hold the
// mark unless the request spells it \u0000, and such a request is not parsed again. While an
// OversizedIntegerScope is alive on this thread, the readers take such a string for the integer
// it stands for: the integer readers refuse it as out of range, every other reader as an integer.
inline constexpr char kOversizedIntegerMark = '\0';

class OversizedIntegerScope {
 public:
  OversizedIntegerScope();
  ~OversizedIntegerScope();
  OversizedIntegerScope(const OversizedIntegerScope&) = delete;
  OversizedIntegerScope& operator=(const OversizedIntegerScope&) = delete;

 private:
  bool outer_;
};

// The integer's text when `value` stands for an integer beyond 64 bits (only inside a scope).
std::optional<std::string_view> oversized_integer(simdjson::dom::element value);

// A JSON string that is a string: not a marked integer.
bool is_json_string(simdjson::dom::element value);

// Readers of single values. Integers must be written without fraction or exponent and lie in
// the type's range; a present null is refused (optional values are read with read_optional).
Result<std::uint8_t> read_json_u8(simdjson::dom::element value);
Result<std::uint32_t> read_json_u32(simdjson::dom::element value);
Result<std::uint64_t> read_json_u64(simdjson::dom::element value);
Result<std::int8_t> read_json_i8(simdjson::dom::element value);
Result<std::int32_t> read_json_i32(simdjson::dom::element value);
Result<bool> read_json_bool(simdjson::dom::element value);
Result<std::string> read_json_text(simdjson::dom::element value);
Result<std::string_view> read_json_text_view(simdjson::dom::element value);
Result<std::vector<std::string>> read_json_text_list(simdjson::dom::element value);
Result<std::vector<std::uint8_t>> read_json_u8_list(simdjson::dom::element value);

}  // namespace corvane
