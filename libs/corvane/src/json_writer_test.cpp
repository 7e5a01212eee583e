#include "corvane/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane {
namespace {

TEST(JsonWriterTest, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"한글 ✓ 😀", "\"한글 ✓ 😀\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonWriterTest, FloatsUseTheShortestFormOfTheirWidth) {
  JsonWriter out(JsonWriter::Layout::kCompact);
  out.begin_array();
  out.float32(0.1f);
  out.float64(0.1);
  out.float32(1.0f / 3.0f);
  out.float64(std::numeric_limits<double>::quiet_NaN());
  out.float32(std::numeric_limits<float>::infinity());
  out.float64(-2.5);
  out.end_array();
  EXPECT_EQ(out.text(), "[0.1,0.1,0.33333334,null,null,-2.5]");
}

TEST(JsonWriterTest, PrettyLayoutIndentsNestedContainers) {
  JsonWriter out(JsonWriter::Layout::kPretty);
  out.begin_object();
  out.key("a");
  out.begin_array();
  out.uint(1);
  out.begin_object();
  out.key("b");
  out.null();
  out.end_object();
  out.begin_array();
  out.end_array();
  out.end_array();
  out.key("c");
  out.begin_object();
  out.end_object();
  out.key("d");
  out.int_(-3);
  out.end_object();
  EXPECT_EQ(out.text(),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    },\n    []\n  ],\n"
            "  \"c\": {},\n  \"d\": -3\n}");
}

TEST(JsonWriterTest, CompactLayoutAndRawValues) {
  JsonWriter out(JsonWriter::Layout::kCompact);
  out.begin_object();
  out.key("n");
  out.uint(18446744073709551615u);
  out.key("raw");
  out.raw_value(R"({"x":[]})");
  out.key("b");
  out.boolean(false);
  out.end_object();
  EXPECT_EQ(out.take(), R"({"n":18446744073709551615,"raw":{"x":[]},"b":false})");
  EXPECT_TRUE(out.text().empty());
}

}  // namespace
}  // namespace corvane
