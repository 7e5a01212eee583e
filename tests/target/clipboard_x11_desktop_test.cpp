// ClipboardX11 as other programs see it. Its owner thread serves the requests while the test
// thread sets the text.

#include "platform/linux/clipboard_x11.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/linux/x11_test_support.h"

namespace sayloom::target_test {
namespace {

using platform::x11_test::read_clipboard;

class ClipboardX11DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs the desktop test environment (scripts/with-desktop)";
    }
    clipboard = platform::ClipboardX11::create();
    ASSERT_NE(clipboard, nullptr);
  }

  std::unique_ptr<platform::ClipboardX11> clipboard;
};

TEST_F(ClipboardX11DesktopTest, ServesTheTextAfterSetTextReturned) {
  const std::string text = "첫 줄\r\n둘째 줄\t탭";
  ASSERT_TRUE(clipboard->set_text(text).has_value());
  EXPECT_EQ(read_clipboard("UTF8_STRING"), text);
  EXPECT_EQ(read_clipboard("text/plain;charset=utf-8"), text);
  EXPECT_EQ(read_clipboard("TEXT"), text);
  // Hangul has no ISO 8859-1 form: STRING is refused rather than served with replacements.
  EXPECT_EQ(read_clipboard("STRING"), std::nullopt);
  // A rich format the toolkit asks for first is refused, so it falls back to plain text.
  EXPECT_EQ(read_clipboard("GTK_TEXT_BUFFER_CONTENTS"), std::nullopt);
  EXPECT_EQ(read_clipboard("TARGETS"),
            "TARGETS\nUTF8_STRING\ntext/plain;charset=utf-8\nTEXT\nTIMESTAMP");
  // Still served a while later.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(read_clipboard("UTF8_STRING"), text);
}

TEST_F(ClipboardX11DesktopTest, OffersStringForLatinOneText) {
  ASSERT_TRUE(clipboard->set_text("caf\u00e9\n").has_value());
  EXPECT_EQ(read_clipboard("STRING"), "caf\xe9\n");
  EXPECT_EQ(read_clipboard("TARGETS"),
            "TARGETS\nUTF8_STRING\ntext/plain;charset=utf-8\nTEXT\nTIMESTAMP\nSTRING");
}

TEST_F(ClipboardX11DesktopTest, StopsServingWhenDestroyed) {
  ASSERT_TRUE(clipboard->set_text("사라질 글").has_value());
  clipboard.reset();
  EXPECT_EQ(read_clipboard("UTF8_STRING", std::chrono::milliseconds(300)), std::nullopt);
}

TEST_F(ClipboardX11DesktopTest, ReplacesItsTextAndYieldsToAnotherOwner) {
  ASSERT_TRUE(clipboard->set_text("하나").has_value());
  ASSERT_TRUE(clipboard->set_text("둘").has_value());
  EXPECT_EQ(read_clipboard("UTF8_STRING"), "둘");
  platform::x11_test::take_clipboard();
  EXPECT_NE(read_clipboard("UTF8_STRING", std::chrono::milliseconds(300)), "둘");
  ASSERT_TRUE(clipboard->set_text("셋").has_value());
  EXPECT_EQ(read_clipboard("UTF8_STRING"), "셋");
}

}  // namespace
}  // namespace sayloom::target_test
