/*
 * Checks the JSON writer: string escaping against a byte-at-a-time reference, shortest float
 * formatting with non-finite values written as null, and both layouts of nested containers.
 */
#include "corvane/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane {
namespace {

// Only the quote, the reverse solidus and bytes below 0x20 are escaped; '/', 0x7f and multi-byte
// UTF-8 pass through unchanged.
TEST(JsonWriterTest, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The control-byte input is built with an explicit length because its first byte is zero and
  // would end a plain literal.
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

// The byte-at-a-time form of the escaping rules, to check the block-wise writer against.
std::string escape_slowly(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          const char digits[] = "0123456789abcdef";
          out += "\\u00";
          out += digits[byte >> 4];
          out += digits[byte & 15];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Lengths 0 to 40 cover no full block, one and two 16-byte blocks plus a tail, so each escape
// lands in the block path, the tail path and on the edge between them.
TEST(JsonWriterTest, EscapesAtEveryPositionOfLongTexts) {
  // Long texts are scanned in blocks; put each kind of escape at every offset around the block
  // edges, alone and in pairs, after text that is already in the buffer.
  const std::string fillers[] = {"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ",
                                 "가나다라마바사아자차카타파하거너더러머버서어"};
  // The zero byte is built with std::string(1, '\0'), since a "\0" literal would give an empty
  // string.
  const std::string specials[] = {"\"", "\\", "\n", "\x01", "\x1f", std::string(1, '\0'), "\x7f"};
  for (const std::string& filler : fillers) {
    for (std::size_t length = 0; length <= 40; ++length) {
      const std::string base = filler.substr(0, length);
      for (const std::string& special : specials) {
        for (std::size_t at = 0; at <= length; ++at) {
          for (const std::string& text :
               {base.substr(0, at) + special + base.substr(at),
                base.substr(0, at) + special + special + base.substr(at) + special}) {
            // Existing text in the buffer checks that escaping appends after it and keeps it
            // intact.
            std::string out = "prefix";
            append_json_string(out, text);
            ASSERT_EQ(out, "prefix" + escape_slowly(text)) << length << " " << at;
          }
        }
      }
    }
  }
}

// float32 keeps the float's own shortest form, so 1/3 prints as 0.33333334 rather than the longer
// double digits.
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

// Each level indents two more spaces, and an empty container closes right after its opening
// bracket with no newline.
TEST(JsonWriterTest, PrettyLayoutIndentsNestedContainers) {
  JsonWriter out(JsonWriter::Layout::kPretty);
  out.begin_object();
  out.key("a");
  out.begin_array();
  out.uint64(1);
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
  out.int64(-3);
  out.end_object();
  EXPECT_EQ(out.text(),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    },\n    []\n  ],\n"
            "  \"c\": {},\n  \"d\": -3\n}");
}

// take returns the text and leaves the writer empty; raw_value appends its text verbatim as the
// key's value, and the largest uint64 is written in full.
TEST(JsonWriterTest, CompactLayoutAndRawValues) {
  JsonWriter out(JsonWriter::Layout::kCompact);
  out.begin_object();
  out.key("n");
  out.uint64(18446744073709551615u);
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
