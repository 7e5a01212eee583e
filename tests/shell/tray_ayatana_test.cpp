/*
 * Checks the Linux tray indicator built from a TrayConfig. The tests confirm that the menu keeps
 * the order of config.items, and that choosing an item hands its id to the callback. They also
 * confirm that pixel data not matching the icon dimensions makes create fail, and that the icon
 * file written under the user runtime directory goes away with the tray. Each test initialises GTK
 * first and then calls TrayAyatana::create with the same identifier, checking the result as an
 * expected value that holds a pointer.
 */
#include "platform/linux/tray_ayatana.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>

namespace sayloom::shell_test {
namespace {

using platform::TrayAyatana;
using platform::TrayConfig;

// Six items with ids and labels, plus an icon whose RGBA buffer holds exactly width × height × 4
// bytes (32 × 32 × 4 = 4096), which is the size the first test needs create to accept.
TrayConfig six_items() {
  TrayConfig config;
  config.tooltip = "Sayloom · 로컬 음성 입력";
  config.items = {{"show", "작업 창 열기"},       {"widget", "빠른 입력 위젯"},
                  {"record", "녹음 시작 / 중지"}, {"prepare", "다음 작업 녹음"},
                  {"cancel", "녹음·전사 취소"},   {"quit", "종료"}};
  config.icon_width = 32;
  config.icon_height = 32;
  config.icon_rgba.assign(32 * 32 * 4, 0x80);
  return config;
}

TEST(TrayAyatanaTest, BuildsTheMenuInOrderAndReportsTheChosenItem) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  std::vector<std::string> chosen;
  auto tray = TrayAyatana::create("dev.mardenlo.sayloom.traytest", six_items(),
                                  [&](std::string_view id) { chosen.emplace_back(id); });
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_EQ((*tray)->menu_texts(),
            (std::vector<std::string>{"작업 창 열기", "빠른 입력 위젯", "녹음 시작 / 중지",
                                      "다음 작업 녹음", "녹음·전사 취소", "종료"}));
  EXPECT_TRUE((*tray)->activate_for_testing("record"));
  EXPECT_TRUE((*tray)->activate_for_testing("quit"));
  // An unknown id is refused and never reaches the callback, so chosen ends up with just the two
  // known ids, in the order they were activated.
  EXPECT_FALSE((*tray)->activate_for_testing("nope"));
  EXPECT_EQ(chosen, (std::vector<std::string>{"record", "quit"}));
}

TEST(TrayAyatanaTest, RefusesAnIconOfTheWrongSize) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto config = six_items();
  // Shrinks the buffer to 100 bytes where a 32 × 32 RGBA icon needs 4096, so creation must fail; a
  // null callback is enough because nothing is ever chosen.
  config.icon_rgba.resize(100);
  EXPECT_FALSE(TrayAyatana::create("dev.mardenlo.sayloom.traytest", config, nullptr));
}

TEST(TrayAyatanaTest, RemovesItsIconFileWhenDestroyed) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // Counts only entries named after the identifier followed by -tray-, comparing against a count
  // taken before creation, so files already in the runtime directory do not upset the check.
  const auto runtime = std::filesystem::path(g_get_user_runtime_dir());
  auto count = [&] {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
      n += entry.path().filename().string().starts_with("dev.mardenlo.sayloom.traytest-tray-");
    }
    return n;
  };
  const int before = count();
  {
    auto tray = TrayAyatana::create("dev.mardenlo.sayloom.traytest", six_items(), nullptr);
    ASSERT_TRUE(tray);
    EXPECT_EQ(count(), before + 1);
  }
  // Leaving the block destroys the tray, which must remove the file it added.
  EXPECT_EQ(count(), before);
}

}  // namespace
}  // namespace sayloom::shell_test
