#include "platform/linux/automation_atspi.h"

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/linux/atspi_bus.h"
#include "platform/linux/key_batches.h"
#include "platform/linux/x11_connection.h"

namespace sayloom::platform {
namespace {

// Any program on the accessibility bus can offer a bus of its own, and any X client can set the
// root window's address: libdbus opens whatever transport it is given (unixexec: runs a command)
// and tries each entry of a list in turn, so only one Unix socket is taken.
TEST(AutomationAtspiTest, TakesOnlyOneUnixSocketAsAnotherProgramsBusAddress) {
  struct Case {
    std::string offered;
    std::optional<std::string> used;
  };
  const Case cases[] = {
      {"unix:path=/run/user/1000/at-spi/socket-1", "unix:path=/run/user/1000/at-spi/socket-1"},
      {"unix:abstract=/tmp/dbus-AbC,guid=0123456789abcdef0123456789abcdef",
       "unix:abstract=/tmp/dbus-AbC"},
      {"unix:path=/tmp/a%20b", "unix:path=/tmp/a%20b"},
      {"unixexec:path=/bin/sh,argv0=sh,argv1=-c,argv2=touch%20/tmp/x", std::nullopt},
      {"unix:path=/nonexistent;unixexec:path=/bin/sh,argv1=-c,argv2=true", std::nullopt},
      {"unix:path=/a;unix:path=/b", std::nullopt},
      {"tcp:host=localhost,port=4000", std::nullopt},
      {"nonce-tcp:host=localhost,port=4000", std::nullopt},
      {"autolaunch:", std::nullopt},
      {"unix:tmpdir=/tmp", std::nullopt},
      {"unix:path=relative/socket", std::nullopt},
      {"unix:path=", std::nullopt},
      {"unix:path=/a,abstract=/b", std::nullopt},
      {"unix:path=/a%zz", std::nullopt},
      {"", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unix_socket_address(c.offered), c.used) << c.offered;
  }
}

TEST(AutomationAtspiTest, MapsRolesOntoControlTypes) {
  struct Case {
    AtspiRole role;
    bool multi_line;
    std::int32_t expected;
  };
  const Case cases[] = {
      {ATSPI_ROLE_ENTRY, false, control_type::kEdit},
      {ATSPI_ROLE_TEXT, false, control_type::kEdit},
      {ATSPI_ROLE_TEXT, true, control_type::kDocument},
      {ATSPI_ROLE_PASSWORD_TEXT, false, control_type::kEdit},
      {ATSPI_ROLE_DOCUMENT_WEB, false, control_type::kDocument},
      {ATSPI_ROLE_TERMINAL, false, control_type::kDocument},
      {ATSPI_ROLE_LABEL, true, control_type::kText},
      {ATSPI_ROLE_PUSH_BUTTON, false, control_type::kButton},
      {ATSPI_ROLE_COMBO_BOX, false, control_type::kComboBox},
      {ATSPI_ROLE_FRAME, false, control_type::kWindow},
      {ATSPI_ROLE_PANEL, false, control_type::kPane},
      {ATSPI_ROLE_SECTION, true, control_type::kGroup},
      {ATSPI_ROLE_UNKNOWN, false, control_type::kCustom},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(control_type_for_role(c.role, c.multi_line), c.expected) << "role " << c.role;
  }
}

TEST(AutomationAtspiTest, TypesEveryCharacterAsItselfNeverAsAFunctionKey) {
  struct Case {
    char32_t character;
    unsigned long keysym;
  };
  const Case cases[] = {
      {U'a', 0x1000061},  // not the Latin keysym "a", which an input method would convert
      {U' ', 0x1000020},          {U'\u00E9', 0x10000E9},  // é
      {U'\uC548', 0x100C548},                              // 안
      {U'\U0001F600', 0x101F600},  // an emoji: one keysym for the whole code point
      {U'\b', 0x1000008},          // never BackSpace (0xFF08)
      {U'\x1B', 0x100001B},        // never Escape (0xFF1B)
      {U'\x7F', 0x100007F},        // never Delete (0xFFFF)
      {U'\u0085', 0x1000085},      // a C1 control character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keysym_for_character(c.character), c.keysym)
        << "U+" << std::hex << static_cast<unsigned>(c.character);
  }
}

TEST(AutomationAtspiTest, ReplacesInvalidUtf8InTextsReadFromOtherPrograms) {
  EXPECT_EQ(sanitize_utf8("제목"), "제목");
  EXPECT_EQ(sanitize_utf8("a\xFF"
                          "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(sanitize_utf8("\xED\xA0\x80"), "\uFFFD");  // an encoded surrogate
  EXPECT_EQ(sanitize_utf8("\xE2\x82"), "\uFFFD");      // a cut-off sequence
  EXPECT_EQ(sanitize_utf8("\xC0\xAF"), "\uFFFD");      // an overlong "/"
}

TEST(AutomationAtspiTest, ReadsTheExecutablePathOfAProcess) {
  auto own = linux_process_image_path(static_cast<ProcessId>(getpid()));
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(own->ends_with("/platform_automation_test")) << *own;
  EXPECT_EQ(linux_process_image_path(0).error(), ProcessPathError::kOpenFailed);
  EXPECT_EQ(linux_process_image_path(0x7FFFFFF0).error(), ProcessPathError::kOpenFailed);
}

}  // namespace
}  // namespace sayloom::platform
