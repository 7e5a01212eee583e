#include "corvane/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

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

}  // namespace

void append_json_string(std::string& out, std::string_view value) {
  out.push_back('"');
  const char* data = value.data();
  const std::size_t size = value.size();
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char escape = kEscape[static_cast<unsigned char>(data[i])];
    if (escape == 0) [[likely]] {
      continue;
    }
    out.append(data + run_start, i - run_start);
    if (escape == 'u') {
      const auto byte = static_cast<unsigned char>(data[i]);
      const char sequence[6] = {'\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 15]};
      out.append(sequence, 6);
    } else {
      const char sequence[2] = {'\\', escape};
      out.append(sequence, 2);
    }
    run_start = i + 1;
  }
  out.append(data + run_start, size - run_start);
  out.push_back('"');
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

void JsonWriter::uint(std::uint64_t value) {
  before_value();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void JsonWriter::int_(std::int64_t value) {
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
