#pragma once

#include <expected>
#include <string>

namespace sayloom::platform {

// Opens the desktop's own settings programs. Called on the UI thread; it never waits for the
// program it starts.
class SettingsLauncher {
 public:
  virtual ~SettingsLauncher() = default;

  // Starts the desktop's sound settings (or its microphone privacy page where the desktop has
  // one) without waiting; the system's error text when the program cannot be started.
  virtual std::expected<void, std::string> open_sound_settings(bool privacy) = 0;
};

}  // namespace sayloom::platform
