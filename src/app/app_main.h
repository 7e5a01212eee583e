#pragma once

// Program start-up: builds the shell and its services in a fixed order, creates the main
// window, runs the setup hook and the event loop. The program's own behaviour comes in
// through AppHandlers; main.cpp wires them.

#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/global_shortcuts.h"
#include "platform/single_instance.h"
#include "platform/web_shell.h"

namespace sayloom::app {

// The shell services the program's handlers reach; they live for the whole run.
struct AppServices {
  platform::WebShell& shell;
  platform::GlobalShortcuts& shortcuts;
};

// What the program brings to the shell. Every member may be left empty.
struct AppHandlers {
  // A second start of the program (UI thread).
  platform::SecondStartHandler on_second_instance;
  // A registered system-wide key pressed or released (UI thread). No key is registered here.
  platform::ShortcutHandler on_global_shortcut;
  // Page commands by name; the handlers run on the UI thread where the call arrives.
  std::vector<std::pair<std::string, platform::CommandHandler>> commands;
  // The setup hook: on the UI thread, once, after the main window exists and before the event
  // loop runs. An error ends the program with "앱 실행 실패" and that error.
  std::function<std::expected<void, std::string>(AppServices& services)> setup;
  // Window events of every window (UI thread).
  platform::WindowEventHandler on_window_event;
};

// Runs the program and returns its exit code: 0 after a hand-over to the running instance,
// the code given to exit() after a normal run, non-zero after a start-up failure (reported on
// stderr as "앱 실행 실패: " and the cause).
int app_main(AppHandlers handlers);

}  // namespace sayloom::app
