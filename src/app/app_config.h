#pragma once

// The application's built-in configuration: identity, the main window, the content security
// policy and the embedded page. There is no configuration file and no command-line option.

#include <span>
#include <string>

#include "platform/page_files.h"
#include "platform/web_shell.h"

namespace sayloom::app {

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string program_name;
  platform::WindowConfig main_window;
  std::string content_security_policy;
  std::span<const platform::PageFile> page_files;
};

AppConfig make_app_config();

// The widget window "recording", created hidden at start.
platform::WindowConfig widget_window_config();

// What the shell is started with.
platform::ShellConfig shell_config(const AppConfig& config);

}  // namespace sayloom::app
