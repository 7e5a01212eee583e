#include "speech/cloud_text.h"

#include <gtest/gtest.h>

namespace sayloom::speech {
namespace {

TEST(CloudTextTest, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"nothing to trim", "안녕하세요", "안녕하세요"},
      {"ascii spaces, tabs and line breaks", " \t\r\n안녕\n\v\f ", "안녕"},
      {"ideographic and no-break spaces", "\u3000\u00A0안녕\u3000", "안녕"},
      {"the rest of White_Space", "\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205F안녕", "안녕"},
      {"inner white space kept", " 안 녕\u3000하세요 ", "안 녕\u3000하세요"},
      {"zero-width space is not white space", "\u200B안녕\u200B", "\u200B안녕\u200B"},
      {"only white space", " \u3000\t", ""},
      {"empty", "", ""},
      {"a character ending in 0x80 after the last letter", "가\u3000", "가"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.name;
  }
}

TEST(CloudTextTest, WipeEmptiesTheSecret) {
  std::string secret(64, 'k');
  wipe(secret);
  EXPECT_TRUE(secret.empty());
  // The buffer itself, still owned by the string, holds zeros only.
  secret.resize(64);
  EXPECT_EQ(secret, std::string(64, '\0'));
}

}  // namespace
}  // namespace sayloom::speech
