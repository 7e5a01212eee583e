#pragma once

// A settings launcher that only records what it was asked to open.

#include <expected>
#include <string>
#include <vector>

#include "platform/settings_launcher.h"

namespace sayloom::platform {

// Test thread only.
class FakeSettingsLauncher final : public SettingsLauncher {
 public:
  std::expected<void, std::string> open_sound_settings(bool privacy) override {
    opened.push_back(privacy);
    return {};
  }

  // The `privacy` of every call, in order.
  std::vector<bool> opened;
};

}  // namespace sayloom::platform
