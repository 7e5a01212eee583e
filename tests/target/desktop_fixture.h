#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/linux/automation_atspi.h"
#include "platform/linux/clipboard_x11.h"
#include "platform/linux/key_input_xtest.h"
#include "target/target_engine.h"
#include "target_app_process.h"

namespace sayloom::target_test {

// The real backends and an engine on them, plus helpers to start the GTK test program with a
// given field focused. Test thread only (it is the thread that owns the automation).
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs the desktop test environment (scripts/with-desktop)";
    }
    automation = std::make_shared<platform::AutomationAtspi>();
    keys = platform::KeyInputXTest::create();
    clipboard = platform::ClipboardX11::create();
    ASSERT_NE(keys, nullptr);
    ASSERT_NE(clipboard, nullptr);
    auto made = target::init_ui_automation({automation, keys, clipboard, nullptr});
    ASSERT_TRUE(made.has_value()) << made.error();
    engine.emplace(std::move(*made));
  }

  // Starts the test program with `field` focused and waits until the automation sees that
  // field focused in the active window.
  std::unique_ptr<TargetAppProcess> start_app(const std::string& field) {
    auto app = std::make_unique<TargetAppProcess>(std::vector<std::string>{"--focus", field});
    EXPECT_TRUE(app->running());
    bool ready = wait_until(
        [&] {
          auto window = automation->foreground_window();
          if (!window || automation->window_process_id(*window) != app->pid()) {
            return false;
          }
          auto focused = automation->focused_element();
          return focused && automation->automation_id(**focused) == field;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(ready) << "the test program did not come up with " << field << " focused";
    return app;
  }

  std::string text_of(std::size_t index) {
    return automation->text(*engine->bindings[index]->element).value_or("<unreadable>");
  }

  std::shared_ptr<platform::AutomationAtspi> automation;
  std::shared_ptr<platform::KeyInputXTest> keys;
  std::shared_ptr<platform::ClipboardX11> clipboard;
  std::optional<target::TargetEngine> engine;
  std::atomic<std::uint64_t> generation{1};
};

}  // namespace sayloom::target_test
