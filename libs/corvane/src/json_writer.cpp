#include "corvane/json_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane {
namespace {

// For each byte: 0 when it is copied as it is, else the character after the reverse solidus
// ('u' for the \u00XX form).
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) {
    table[c] = 'u';
  }
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}

constexpr std::array<char, 256> kEscape = make_escape_table();
constexpr char kHexDigits[] = "0123456789abcdef";

// Bit i is set when data[i] (i < 16) must be escaped: below 0x20, '"' or '\\'.
inline unsigned escape_mask_16(const char* data) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
  // Unsigned "below 0x20": the byte equals its minimum with 0x1f.
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1f)), bytes);
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
#else
  unsigned mask = 0;
  for (unsigned i = 0; i < 16; ++i) {
    mask |= static_cast<unsigned>(kEscape[static_cast<unsigned char>(data[i])] != 0) << i;
  }
  return mask;
#endif
}

// How many bytes the escapes add: one for the two-character forms, five for \u00XX.
inline std::size_t escape_growth(unsigned char byte) {
  const char escape = kEscape[byte];
  return escape == 0 ? 0 : (escape == 'u' ? 5 : 1);
}

std::size_t escaped_growth(const char* data, std::size_t size) {
  std::size_t growth = 0;
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    for (unsigned mask = escape_mask_16(data + i); mask != 0; mask &= mask - 1) {
      growth += escape_growth(static_cast<unsigned char>(data[i + std::countr_zero(mask)]));
    }
  }
  for (; i < size; ++i) {
    growth += escape_growth(static_cast<unsigned char>(data[i]));
  }
  return growth;
}

char* write_escape(char* out, unsigned char byte) {
  const char escape = kEscape[byte];
  *out++ = '\\';
  *out++ = escape;
  if (escape == 'u') {
    *out++ = '0';
    *out++ = '0';
    *out++ = kHexDigits[byte >> 4];
    *out++ = kHexDigits[byte & 15];
  }
  return out;
}

// Copies data to out with the escapes written in. Blocks of sixteen bytes are stored whole
// before they are checked, so out needs room for the escaped text plus sixteen bytes.
char* write_escaped(char* out, const char* data, std::size_t size) {
  std::size_t i = 0;
  while (i + 16 <= size) {
    std::memcpy(out, data + i, 16);
    const unsigned mask = escape_mask_16(data + i);
    if (mask == 0) {
      out += 16;
      i += 16;
      continue;
    }
    const auto clean = static_cast<unsigned>(std::countr_zero(mask));
    out += clean;
    i += clean;
    out = write_escape(out, static_cast<unsigned char>(data[i]));
    ++i;
  }
  for (; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if (kEscape[byte] != 0) {
      out = write_escape(out, byte);
    } else {
      *out++ = static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace

void append_json_string(std::string& out, std::string_view value) {
  // Measuring first lets the text be written in place in one step: dictated text rarely needs
  // an escape, and then this is one copy.
  const std::size_t growth = escaped_growth(value.data(), value.size());
  const std::size_t old_size = out.size();
  const std::size_t new_size = old_size + value.size() + growth + 2;
  // Room for the block stores of write_escaped beyond the end; the size is set back after.
  const std::size_t room = new_size + (growth == 0 ? 0 : 16);
  if (room > out.capacity()) {
    out.reserve(std::max(room, out.capacity() * 2));
  }
  out.resize_and_overwrite(room, [&](char* buffer, std::size_t) {
    char* cursor = buffer + old_size;
    *cursor++ = '"';
    if (growth == 0) {
      std::memcpy(cursor, value.data(), value.size());
      cursor += value.size();
    } else {
      cursor = write_escaped(cursor, value.data(), value.size());
    }
    *cursor++ = '"';
    return static_cast<std::size_t>(cursor - buffer);
  });
}

JsonWriter::JsonWriter(Layout layout, int level) : layout_(layout), base_level_(level) {}

std::string JsonWriter::take() {
  std::string result = std::move(out_);
  out_.clear();
  counts_.clear();
  after_key_ = false;
  return result;
}

void JsonWriter::newline_indent(int level) {
  const std::size_t spaces = static_cast<std::size_t>(level) * 2;
  out_.push_back('\n');
  out_.append(spaces, ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) {
    return;
  }
  // A value inside an array: separate it from the one before and put it on its own line.
  if (counts_.back()++ > 0) {
    out_.push_back(',');
  }
  if (layout_ == Layout::kPretty) {
    newline_indent(base_level_ + static_cast<int>(counts_.size()));
  }
}

void JsonWriter::key(std::string_view name) {
  assert(!counts_.empty() && !after_key_);
  if (counts_.back()++ > 0) {
    out_.push_back(',');
  }
  if (layout_ == Layout::kPretty) {
    newline_indent(base_level_ + static_cast<int>(counts_.size()));
  }
  append_json_string(out_, name);
  if (layout_ == Layout::kPretty) {
    out_.append(": ", 2);
  } else {
    out_.push_back(':');
  }
  after_key_ = true;
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  counts_.push_back(0);
}

void JsonWriter::end_object() {
  assert(!counts_.empty() && !after_key_);
  const std::uint32_t count = counts_.back();
  counts_.pop_back();
  if (layout_ == Layout::kPretty && count > 0) {
    newline_indent(base_level_ + static_cast<int>(counts_.size()));
  }
  out_.push_back('}');
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  counts_.push_back(0);
}

void JsonWriter::end_array() {
  assert(!counts_.empty());
  const std::uint32_t count = counts_.back();
  counts_.pop_back();
  if (layout_ == Layout::kPretty && count > 0) {
    newline_indent(base_level_ + static_cast<int>(counts_.size()));
  }
  out_.push_back(']');
}

void JsonWriter::null() {
  before_value();
  out_.append("null", 4);
}

void JsonWriter::boolean(bool value) {
  before_value();
  if (value) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
}

void JsonWriter::uint64(std::uint64_t value) {
  before_value();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void JsonWriter::int64(std::int64_t value) {
  before_value();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void JsonWriter::float32(float value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  before_value();
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void JsonWriter::float64(double value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  before_value();
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void JsonWriter::string(std::string_view value) {
  before_value();
  append_json_string(out_, value);
}

void JsonWriter::raw_value(std::string_view json) {
  before_value();
  out_.append(json);
}

}  // namespace corvane
