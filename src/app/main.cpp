// The program's entry: picks the Linux backends (in app_main) and wires the program's
// handlers into them.

#include <cmath>
#include <limits>
#include <memory>

#include "app/app_config.h"
#include "app/app_main.h"
#include "app/tray_icon.h"

namespace {

using sayloom::app::AppHandlers;
using sayloom::app::AppServices;
namespace platform = sayloom::platform;

// Cuts the fraction off, saturating at the 32-bit limits; not-a-number gives 0.
int32_t trunc32(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  if (value >= double(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (value <= double(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return int32_t(value);
}

// Until the runtime's setup hook is wired in: the hidden widget window at its default place
// and the tray icon with its menu, whose items only show the main window or quit.
std::expected<void, std::string> basic_setup(AppServices& services) {
  platform::WebShell& shell = services.shell;
  if (shell.create_window(sayloom::app::widget_window_config())) {
    if (auto primary = shell.primary_monitor(); primary && *primary) {
      const platform::Monitor& m = **primary;
      const double s = m.scale_factor;
      (void)shell.set_position("recording",
                               {int32_t(int64_t(m.position.x) + m.size.width - trunc32(396 * s)),
                                int32_t(int64_t(m.position.y) + m.size.height - trunc32(250 * s))});
    }
  }
  platform::TrayConfig tray;
  tray.tooltip = "Sayloom · 로컬 음성 입력";
  tray.items = {{"show", "작업 창 열기"},       {"widget", "빠른 입력 위젯"},
                {"record", "녹음 시작 / 중지"}, {"prepare", "다음 작업 녹음"},
                {"cancel", "녹음·전사 취소"},   {"quit", "종료"}};
  tray.icon_width = sayloom::app::kTrayIconSize;
  tray.icon_height = sayloom::app::kTrayIconSize;
  tray.icon_rgba = sayloom::app::tray_icon_rgba();
  return shell.create_tray(tray, [&shell](std::string_view id) {
    if (id == "quit") {
      shell.exit(0);
    } else if (id == "show") {
      (void)shell.unminimize("main");
      (void)shell.show("main");
      (void)shell.set_focus("main");
    }
  });
}

}  // namespace

int main() {
  auto shell = std::make_shared<platform::WebShell*>(nullptr);
  AppHandlers handlers;
  handlers.setup = [shell](AppServices& services) {
    *shell = &services.shell;
    return basic_setup(services);
  };
  handlers.on_second_instance = [shell](platform::SecondStart) {
    if (*shell != nullptr) {
      (void)(*shell)->unminimize("main");
      (void)(*shell)->show("main");
      (void)(*shell)->set_focus("main");
    }
  };
  handlers.on_window_event = [shell](std::string_view label, platform::WindowEvent& event) {
    // Closing the main window only hides it; the program ends from the tray.
    if (label == "main" && event.kind == platform::WindowEvent::Kind::CloseRequested &&
        *shell != nullptr) {
      event.prevent_close = true;
      (void)(*shell)->hide("main");
    }
  };
  return sayloom::app::app_main(std::move(handlers));
}
