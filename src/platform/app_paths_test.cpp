/*
 * Tests the rule of resolve_local_app_data_folder over combinations of XDG_DATA_HOME and home, the
 * environment-reading local_app_data_folder, and how path_to_display_text replaces bytes that are
 * not UTF-8 with U+FFFD.
 */
#include "platform/app_paths.h"

#include <gtest/gtest.h>

namespace sayloom::platform {
namespace {

TEST(AppPathsTest, ResolvesTheDataFolderFromXdgOrHome) {
  struct Case {
    const char* xdg;
    const char* home;
    // A null expected value means the call must return an error.
    const char* expected;  // nullptr: no folder
  };
  // An absolute xdg wins even without a home; otherwise home must be absolute; with neither
  // usable, there is no folder.
  const Case cases[] = {
      {"/data", "/home/u", "/data/dev.mardenlo.sayloom"},
      {nullptr, "/home/u", "/home/u/.local/share/dev.mardenlo.sayloom"},
      {"", "/home/u", "/home/u/.local/share/dev.mardenlo.sayloom"},
      // A relative XDG_DATA_HOME is invalid by the XDG rules and ignored.
      {"relative/data", "/home/u", "/home/u/.local/share/dev.mardenlo.sayloom"},
      {"/data", nullptr, "/data/dev.mardenlo.sayloom"},
      {nullptr, nullptr, nullptr},
      {nullptr, "", nullptr},
      {nullptr, "not/absolute", nullptr},
  };
  for (const Case& c : cases) {
    // Puts the xdg and home values, with "(unset)" for null, into any failure message.
    SCOPED_TRACE(std::string("xdg=") + (c.xdg ? c.xdg : "(unset)") +
                 " home=" + (c.home ? c.home : "(unset)"));
    auto folder = resolve_local_app_data_folder(kAppIdentifier, c.xdg, c.home);
    if (c.expected == nullptr) {
      EXPECT_FALSE(folder.has_value());
    } else {
      ASSERT_TRUE(folder.has_value()) << folder.error();
      EXPECT_EQ(folder->string(), c.expected);
    }
  }
}

TEST(AppPathsTest, ReadsTheEnvironment) {
  ::setenv("XDG_DATA_HOME", "/xdg-test", 1);
  // The value is absolute, so the result does not depend on HOME; it is unset right after so that
  // later tests do not see it.
  auto folder = local_app_data_folder();
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->string(), "/xdg-test/dev.mardenlo.sayloom");
}

TEST(AppPathsTest, DisplayTextReplacesBytesThatAreNotUtf8) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const std::string r = "\xEF\xBF\xBD";
  // A broken sequence's valid prefix gives one replacement, and each byte that cannot start or
  // continue one gives its own: in ED A0 80, A0 exceeds ED's limit of 9F, so all three bytes are
  // replaced separately.
  const Case cases[] = {
      {"/home/사용자/a.json", "/home/사용자/a.json"},
      {"/a\xFF"
       "b",
       "/a" + r + "b"},
      {"/a\xC3", "/a" + r},  // cut off at the end
      {"/a\xE2\x82"
       "b",
       "/a" + r + "b"},                            // one replacement for the broken prefix
      {"/\xC0\xAF", "/" + r + r},                  // overlong form
      {"/\xED\xA0\x80", "/" + r + r + r},          // a surrogate
      {"/\xF4\x90\x80\x80", "/" + r + r + r + r},  // above U+10FFFF
      {"/\xF0\x9F\x98\x80", "/\xF0\x9F\x98\x80"},  // a four-byte character
  };
  for (const Case& c : cases) {
    // The std::string converts to a path implicitly, so the test bytes reach the function
    // unchanged.
    EXPECT_EQ(path_to_display_text(c.bytes), c.expected);
  }
}

}  // namespace
}  // namespace sayloom::platform
