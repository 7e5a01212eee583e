#include "app/app_main.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/app_config.h"
#include "platform/app_paths.h"
#include "platform/linux/data_folder_lock_flock.h"
#include "platform/linux/global_shortcuts_x11.h"
#include "platform/linux/message_dialog_gtk.h"
#include "platform/linux/single_instance_unix_socket.h"
#include "platform/linux/web_shell_gtk.h"
#include "store/store.h"

namespace sayloom::app {
namespace {

int fail(const std::string& cause) {
  std::fprintf(stderr, "앱 실행 실패: %s\n", cause.c_str());
  return 1;
}

// How long the message of a refused start waits for the user before it closes by itself, so
// that a start nobody watches (from a script, at login) still ends.
constexpr std::chrono::seconds kRefusalShownFor{60};

// Another program holds the data folder and this start could not hand over to it: say so and
// end (code 1) before anything reads or writes the store.
[[noreturn]] void refuse_start(const std::filesystem::path& data_dir) {
  const std::string folder = platform::path_to_display_text(data_dir);
  std::fprintf(stderr,
               "sayloom: another Sayloom already runs on the data folder %s and this start "
               "cannot reach it to hand over; ending without reading or writing the data\n",
               folder.c_str());
  std::fflush(stderr);
  platform::show_message_dialog_gtk(
      "Sayloom", "Sayloom이 이미 실행 중입니다.",
      "다른 Sayloom이 같은 데이터 폴더를 쓰고 있어, 저장된 내용을 지키려고 이번 실행은 아무것도 "
      "바꾸지 않고 끝냅니다. 이미 실행 중인 Sayloom을 쓰세요.\n\n데이터 폴더: " +
          folder,
      kRefusalShownFor);
  // GTK keeps what the message set up until the process ends; end here, as a normal run does,
  // rather than tear it down.
  std::fflush(nullptr);
  ::_exit(1);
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
  auto instance = std::make_unique<platform::SingleInstanceUnixSocket>(
      platform::SingleInstanceUnixSocket::place_for(config.identifier, *data_dir));
  auto role = instance->claim(this_start(), std::move(handlers.on_second_instance));
  if (const std::string notice = instance->notice(); !notice.empty()) {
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

  // The data folder itself is locked for the program's whole life. The channel above cannot
  // always be shared (two starts with different XDG_RUNTIME_DIR, or a fallback folder another
  // user took first); two programs on one store would then overwrite each other's saves.
  platform::DataFolderLockFlock data_lock(*data_dir, store::kFolderMode);
  if (auto held = data_lock.claim(); !held) {
    std::fprintf(stderr,
                 "sayloom: %s; starting without the data-folder lock, so another start of "
                 "this user is not kept from the same data\n",
                 held.error().c_str());
  } else if (*held == platform::DataFolderLock::Claim::HeldByAnother) {
    // Not listening any more while the message is up: a later start must not hand over to a
    // program that is about to end.
    instance.reset();
    refuse_start(*data_dir);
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
