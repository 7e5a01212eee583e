#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Appends JSON text to a growing buffer, either without any whitespace (compact) or in the
// two-space layout of the state file (pretty). Callers open and close containers and name each
// member of an object with key() before its value; the writer places commas, line breaks and
// indentation. It never fails: every value has a JSON form, and a non-finite float becomes null.
// Not thread-safe; one writer belongs to the thread that writes one text.
class JsonWriter {
 public:
  enum class Layout { kCompact, kPretty };

  // `level` is the nesting level of the line on which the first value stands (pretty layout),
  // so a writer can continue inside text that another writer started.
  explicit JsonWriter(Layout layout, int level = 0);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Names the next value of the open object.
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void uint64(std::uint64_t value);
  void int64(std::int64_t value);
  // Shortest text that reads back as the same value of the given width; null when not finite.
  void float32(float value);
  void float64(double value);
  // The text must be valid UTF-8; it is written as its bytes with the JSON escapes.
  void string(std::string_view value);

  // Inserts already written JSON text of one value as the next value, unchanged.
  void raw_value(std::string_view json);

  Layout layout() const { return layout_; }
  const std::string& text() const { return out_; }
  std::string& buffer() { return out_; }
  // Hands the finished text over; the writer is empty afterwards.
  std::string take();
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

 private:
  void before_value();
  void newline_indent(int level);

  Layout layout_;
  int base_level_;
  std::string out_;
  // One entry per open container: how many values it holds so far.
  std::vector<std::uint32_t> counts_;
  bool after_key_ = false;
};

// Appends `value` as a JSON string (quotes and escapes included) to `out`.
void append_json_string(std::string& out, std::string_view value);

}  // namespace corvane
