/*
 * Tests the built-in application configuration against fixed values: identity, the main and widget
 * window flags, the exact content security policy, the embedded page table and the tray icon
 * bitmap. The page test parses index.html for /assets/ references and checks that each one is in
 * the table, decompresses and has its recorded size.
 */
#include "app/app_config.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/tray_icon.h"

namespace sayloom::app {
namespace {

TEST(AppConfigTest, DescribesTheApplicationAndItsMainWindow) {
  const AppConfig config = make_app_config();
  EXPECT_EQ(config.product_name, "Sayloom");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.identifier, "dev.mardenlo.sayloom");
  EXPECT_EQ(config.program_name, "sayloom-desktop");
  const auto& main = config.main_window;
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Sayloom · 개발 음성 입력");
  EXPECT_EQ(main.size, (platform::LogicalSize{1040, 760}));
  ASSERT_TRUE(main.min_size);
  EXPECT_EQ(*main.min_size, (platform::LogicalSize{760, 560}));
  // make_app_config sets none of these flags, so these two lines check the WindowConfig defaults
  // that the main window depends on.
  EXPECT_TRUE(main.visible && main.focused && main.focusable && main.resizable && main.decorations);
  EXPECT_FALSE(main.always_on_top || main.skip_taskbar || main.may_start_dragging);
}

TEST(AppConfigTest, PolicyAllowsOnlyTheOwnOriginForRequests) {
  EXPECT_EQ(make_app_config().content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data:; "
            "connect-src 'self'; script-src 'self'");
}

TEST(AppConfigTest, WidgetWindowIsSmallFramelessOnTopAndNeverFocused) {
  const auto widget = widget_window_config();
  EXPECT_EQ(widget.label, "recording");
  EXPECT_EQ(widget.page, "index.html?overlay=1");
  EXPECT_EQ(widget.title, "Sayloom 녹음");
  EXPECT_EQ(widget.size, (platform::LogicalSize{380, 180}));
  EXPECT_FALSE(widget.decorations || widget.resizable || widget.visible || widget.focused ||
               widget.focusable);
  EXPECT_TRUE(widget.always_on_top && widget.skip_taskbar && widget.may_start_dragging);
}

TEST(AppConfigTest, EmbedsThePageWithEveryFileItNames) {
  const AppConfig config = make_app_config();
  const platform::PageFile* index = platform::find_page_file(config.page_files, "/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mime_type, "text/html");
  auto html = platform::decompress_page_file(*index);
  ASSERT_TRUE(html);
  const std::string text(html->begin(), html->end());
  EXPECT_NE(text.find("<div id=\"root\"></div>"), std::string::npos);
  // Every script and stylesheet the page file loads is in the table and decompresses.
  const std::regex reference(R"re((?:src|href)="(/assets/[^"]+)")re");
  int referenced = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), reference);
       it != std::sregex_iterator(); ++it) {
    const std::string path = (*it)[1];
    const platform::PageFile* file = platform::find_page_file(config.page_files, path);
    ASSERT_NE(file, nullptr) << path;
    auto bytes = platform::decompress_page_file(*file);
    ASSERT_TRUE(bytes) << path;
    EXPECT_EQ(bytes->size(), file->size);
    ++referenced;
  }
  EXPECT_GE(referenced, 2);
  for (const platform::PageFile& file : config.page_files) {
    // Every stored file must compress to under half its size plus 64 bytes: a 10,000-byte file
    // must be stored in fewer than 5,064 bytes.
    EXPECT_LT(file.brotli.size(), file.size / 2 + 64) << file.path;
  }
}

TEST(AppConfigTest, TrayIconIs32By32Rgba) {
  const auto icon = tray_icon_rgba();
  // 32 × 32 pixels × 4 bytes = 4,096.
  EXPECT_EQ(icon.size(), 4096u);
  // Transparent corners, an opaque middle.
  EXPECT_EQ(icon[3], 0);
  // (16 × 32 + 16) × 4 + 3 = 2,115 is the alpha of row 16, column 16, whose centre lies well
  // inside the badge, so its coverage clamps to 1 and gives 255.
  EXPECT_EQ(icon[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace sayloom::app
