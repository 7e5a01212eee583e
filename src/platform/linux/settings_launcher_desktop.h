#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings_launcher.h"

namespace sayloom::platform {

// The settings program of the desktop named by XDG_CURRENT_DESKTOP (GNOME's, KDE's or the
// PulseAudio mixer), started in its own session so that its window stays when the program ends.
// Any thread.
class SettingsLauncherDesktop final : public SettingsLauncher {
 public:
  std::expected<void, std::string> open_sound_settings(bool privacy) override;
};

// The program and its fixed arguments that show the sound settings (or the microphone privacy
// page where the desktop has one) on the desktop named by `desktop` (XDG_CURRENT_DESKTOP), among
// the programs for which `installed` says yes; the desktop's own choice when none is installed,
// so that starting it reports the system's error.
std::vector<std::string> sound_settings_command(bool privacy, std::string_view desktop,
                                                const std::function<bool(const char*)>& installed);

// Starts `argv` (argv[0] an absolute path) without a shell and without waiting, with no
// descriptors of ours but /dev/null on 0 to 2; the system's text of the start error.
std::expected<void, std::string> start_detached(const std::vector<std::string>& argv);

}  // namespace sayloom::platform
