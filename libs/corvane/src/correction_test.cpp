/*
 * Checks apply_correction_rules against a table of cases, each naming its rules, input and
 * expected output; a failure prints the case name.
 */
#include "corvane/correction.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane {
namespace {

struct CorrectionCase {
  const char* name;
  std::vector<Rule> rules;
  std::string text;
  std::string expected;
};

TEST(CorrectionTest, AppliesRulesInOnePassOutsideCodeAndProtectedRuns) {
  // In "line break before colon and backslash" the text starts with white space, so
  // starts_protected_run refuses it and the newline is replaced. At the next byte, rest[1] is a
  // backslash, not a colon, so x is rewritten too. Likewise the three-byte 가 puts a continuation
  // byte at rest[1], so it starts no drive path. "No rescan" holds because each match moves past
  // its from: rule a to aa turns "aa" into "aaaa".
  const CorrectionCase cases[] = {
      {"empty input", {{"a", "b"}}, "", ""},
      {"no rules", {}, "a`b https://x C:\\y", "a`b https://x C:\\y"},
      {"longest from wins", {{"ab", "X"}, {"abc", "Y"}}, "abcd", "Yd"},
      {"last of equal froms wins", {{"ab", "1"}, {"ab", "2"}}, "ab", "2"},
      {"no rescan of the output", {{"a", "aa"}}, "aa", "aaaa"},
      {"replacements are not chained", {{"a", "b"}, {"b", "c"}}, "ab", "bc"},
      {"letter case significant", {{"Hello", "X"}}, "hello", "hello"},
      {"code span copied", {{"a", "X"}}, "`a` a", "`a` X"},
      {"unclosed backtick protects the rest", {{"a", "X"}}, "`a", "`a"},
      {"address copied up to the space",
       {{"docs", "X"}},
       "see https://h/docs docs",
       "see https://h/docs X"},
      {"plain http address", {{"x", "Y"}}, "http://x x", "http://x Y"},
      {"drive path", {{"Users", "X"}}, "C:\\Users\\me Users", "C:\\Users\\me X"},
      {"digit drive path", {{"Users", "X"}}, "1:\\Users\\me Users", "1:\\Users\\me X"},
      {"backticks inside a path run", {{"x", "Y"}}, "a/x/`x` x", "a/x/`x` Y"},
      {"run ends at no-break space", {{"b", "X"}}, "/a\u00a0b", "/a\u00a0X"},
      {"run ends at ideographic space", {{"b", "X"}}, "/a\u3000b", "/a\u3000X"},
      {"run does not end at zero-width space", {{"b", "X"}}, "/a\u200bb b", "/a\u200bb X"},
      {"run ends at line separator", {{"b", "X"}}, "/a\u2028b", "/a\u2028X"},
      {"line break before colon and backslash", {{"\n", "N"}, {"x", "Y"}}, "\n:\\x", "N:\\Y"},
      {"tab before colon and backslash", {{"x", "Y"}}, "\t:\\x", "\t:\\Y"},
      {"from longer than the rest", {{"abc", "X"}}, "ab", "ab"},
      {"empty from never used", {{"", "X"}}, "ab", "ab"},
      {"rule starting before a slash consumes it", {{"c/d", "X"}}, "c/def", "Xef"},
      {"from starting with a slash never applies", {{"/a", "X"}}, "/a a", "/a a"},
      {"from starting with a backtick never applies", {{"`a", "X"}}, "`a` a", "`a` a"},
      {"backtick inside a from does not open code", {{"a`", "X"}, {"b", "Y"}}, "a`b b", "XY Y"},
      {"rule matches inside a word", {{"깃허브", "GitHub"}}, "내깃허브요", "내GitHub요"},
      {"replacement with a backtick has no effect", {{"q", "`"}, {"a", "A"}}, "q a q", "` A `"},
      {"colon and backslash after a multi-byte first character", {{"x", "Y"}}, "가:\\x", "가:\\Y"},
      {"upper-case scheme is no address", {{"HTTPS", "h"}}, "HTTPS://x", "h://x"},
  };
  // Each case runs with its own rules; EXPECT_EQ does not stop the loop, so every failing case is
  // reported by name.
  for (const auto& c : cases) {
    EXPECT_EQ(apply_correction_rules(c.text, c.rules), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace corvane
