#include "app/app_main.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app/app_config.h"
#include "platform/app_paths.h"
#include "platform/linux/global_shortcuts_x11.h"
#include "platform/linux/single_instance_unix_socket.h"
#include "platform/linux/web_shell_gtk.h"

namespace sayloom::app {
namespace {

int fail(const std::string& cause) {
  std::fprintf(stderr, "앱 실행 실패: %s\n", cause.c_str());
  return 1;
}

platform::SecondStart this_start() {
  platform::SecondStart start;
  std::error_code ignored;
  start.working_dir = std::filesystem::current_path(ignored).string();
  return start;
}

}  // namespace

int app_main(AppHandlers handlers) {
  const AppConfig config = make_app_config();

  // Single instance first: a second start hands over to the running program and ends before
  // it opens the display or starts a web view.
  auto data_dir = platform::local_app_data_folder(config.identifier);
  if (!data_dir) {
    return fail(data_dir.error());
  }
  platform::SingleInstanceUnixSocket instance(
      platform::SingleInstanceUnixSocket::place_for(config.identifier, *data_dir));
  auto role = instance.claim(this_start(), std::move(handlers.on_second_instance));
  if (const std::string notice = instance.notice(); !notice.empty()) {
    std::fprintf(stderr, "sayloom: %s\n", notice.c_str());
  }
  if (!role) {
    // No channel only this user can reach: run anyway, as the only instance we can know of,
    // rather than end without a word or hand the user's data to someone else's process.
    std::fprintf(stderr,
                 "sayloom: %s; starting without the single-instance channel, so a second start "
                 "will not find this one\n",
                 role.error().c_str());
  } else if (*role == platform::SingleInstance::Role::HandedOver) {
    return 0;
  }

  // The shell with its defaults. Developer tools only in debug builds; WebDriver control
  // only when WebKitWebDriver started us.
  platform::WebShellGtk::Options options;
#ifdef SAYLOOM_DEVELOPER_TOOLS
  options.developer_tools = true;
#endif
  options.automation = platform::WebShellGtk::started_by_webdriver();
  auto shell = platform::WebShellGtk::create(shell_config(config), options);
  if (!shell) {
    return fail(shell.error());
  }

  // System-wide shortcuts, with no key registered yet.
  auto shortcuts = platform::GlobalShortcutsX11::create((*shell)->ui_thread());
  if (!shortcuts) {
    return fail(shortcuts.error());
  }
  (*shortcuts)->set_handler(std::move(handlers.on_global_shortcut));

  // Page commands and window events.
  for (auto& [name, handler] : handlers.commands) {
    (*shell)->register_command(name, std::move(handler));
  }
  (*shell)->set_window_event_handler(std::move(handlers.on_window_event));

  // The configured main window, then the setup hook, then the event loop.
  if (auto created = (*shell)->create_window(config.main_window); !created) {
    return fail(created.error());
  }
  AppServices services{**shell, **shortcuts};
  if (handlers.setup) {
    if (auto setup = handlers.setup(services); !setup) {
      return fail(setup.error());
    }
  }
  const int code = (*shell)->run();

  // The program's own threads may still be running and reaching for the shell; end the
  // process here rather than tear the shell down under them. Everything the program keeps
  // was saved when it changed.
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace sayloom::app
