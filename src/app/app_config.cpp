#include "app/app_config.h"

#include "sayloom_page.h"

namespace sayloom::app {

AppConfig make_app_config() {
  AppConfig config;
  config.product_name = "Sayloom";
  config.version = "0.1.0";
  config.identifier = "dev.mardenlo.sayloom";
  config.program_name = "sayloom-desktop";

  platform::WindowConfig& main = config.main_window;
  main.label = "main";
  main.page = "index.html";
  main.title = "Sayloom · 개발 음성 입력";
  main.size = {1040, 760};
  main.min_size = platform::LogicalSize{760, 560};

  // The page talks to the program through the shell's message channel, which needs no
  // network address, so requests may go to the page's own origin only: an IPC address on
  // plain HTTP would also open the way to servers on this machine.
  config.content_security_policy =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data:; "
      "connect-src 'self'; script-src 'self'";
  config.page_files = page_files();
  return config;
}

platform::WindowConfig widget_window_config() {
  platform::WindowConfig widget;
  widget.label = "recording";
  widget.page = "index.html?overlay=1";
  widget.title = "Sayloom 녹음";
  widget.size = {380, 180};
  widget.decorations = false;
  widget.resizable = false;
  widget.always_on_top = true;
  widget.skip_taskbar = true;
  widget.visible = false;
  widget.focused = false;
  widget.focusable = false;
  widget.may_start_dragging = true;
  return widget;
}

platform::ShellConfig shell_config(const AppConfig& config) {
  platform::ShellConfig shell;
  shell.identifier = config.identifier;
  shell.product_name = config.product_name;
  shell.version = config.version;
  shell.content_security_policy = config.content_security_policy;
  shell.page_files = config.page_files;
  return shell;
}

}  // namespace sayloom::app
