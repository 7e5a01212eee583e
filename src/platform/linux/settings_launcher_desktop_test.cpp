/*
 * Checks the two free functions behind the desktop settings launcher: which command
 * sound_settings_command picks for each desktop, install state and privacy flag, and that
 * start_detached accepts only an absolute program path.
 */
#include "platform/linux/settings_launcher_desktop.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace sayloom::platform {
namespace {

TEST(SettingsLauncherDesktopTest, TheSoundSettingsProgramFollowsTheDesktopAndWhatIsInstalled) {
  struct Case {
    std::string desktop;
    std::set<std::string> installed;
    bool privacy;
    std::vector<std::string> argv;
  };
  const std::string gnome = "/usr/bin/gnome-control-center";
  const std::string kde = "/usr/bin/systemsettings";
  const std::string mixer = "/usr/bin/pavucontrol";
  // Each row is the desktop name, the installed programs, the privacy flag and the expected argv;
  // "ubuntu:GNOME" shows that a colon-separated desktop list still matches GNOME.
  const std::vector<Case> cases = {
      {"GNOME", {gnome, mixer}, false, {gnome, "sound"}},
      {"ubuntu:GNOME", {gnome}, true, {gnome, "microphone"}},
      {"GNOME", {mixer}, false, {mixer, "--tab=4"}},
      {"KDE", {gnome, kde}, true, {kde, "kcm_pulseaudio"}},
      {"XFCE", {gnome, mixer}, false, {mixer, "--tab=4"}},
      {"", {kde}, false, {kde, "kcm_pulseaudio"}},
      // Nothing installed: the desktop's own program, whose start then reports the error.
      {"GNOME", {}, false, {gnome, "sound"}},
      {"", {}, true, {mixer, "--tab=4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop);
    // The installed check is a set lookup, so only the listed paths count as present.
    EXPECT_EQ(sound_settings_command(c.privacy, c.desktop,
                                     [&](const char* path) { return c.installed.contains(path); }),
              c.argv);
  }
}

// Only the start is checked, not the exit status, because start_detached does not wait.
TEST(SettingsLauncherDesktopTest, StartDetachedStartsAnAbsolutePathOnly) {
  EXPECT_TRUE(start_detached({"/bin/true"}));
  EXPECT_FALSE(start_detached({"true"}));
  EXPECT_FALSE(start_detached({}));
}

}  // namespace
}  // namespace sayloom::platform
