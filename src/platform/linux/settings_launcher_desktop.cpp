/*
 * Opens the desktop's sound or microphone settings as a detached process. sound_settings_command
 * picks a program from the desktop name and an installed-check, start_detached spawns it in its
 * own session with stdio on /dev/null, and a detached thread reaps it. open_sound_settings wires
 * these to XDG_CURRENT_DESKTOP and an executable check on the path.
 */
#include "platform/linux/settings_launcher_desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace sayloom::platform {
namespace {

// Reaps a started program so that it leaves no zombie; the program is never waited for.
void reap_later(pid_t pid) {
  // Retries waitpid only when a signal interrupts it; the detached thread ends once the program
  // exits.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// True when the path exists and is executable by this process.
bool installed_here(const char* path) {
  return ::access(path, X_OK) == 0;
}

}  // namespace

// Chooses the first installed program in the desktop's order, falling back to the order's first
// entry when none is installed. Example: desktop "ubuntu:GNOME" with privacy true gives
// gnome-control-center microphone if installed, else pavucontrol --tab=4. With neither installed
// it still returns the GNOME command.
std::vector<std::string> sound_settings_command(bool privacy, std::string_view desktop,
                                                const std::function<bool(const char*)>& installed) {
  struct Program {
    const char* path;
    std::vector<std::string> (*arguments)(bool privacy);
  };
  const Program gnome{"/usr/bin/gnome-control-center",
                      [](bool p) { return std::vector<std::string>{p ? "microphone" : "sound"}; }};
  const Program kde{"/usr/bin/systemsettings",
                    [](bool) { return std::vector<std::string>{"kcm_pulseaudio"}; }};
  // The mixer's fourth tab lists the input devices.
  const Program mixer{"/usr/bin/pavucontrol",
                      [](bool) { return std::vector<std::string>{"--tab=4"}; }};
  // The desktop's own settings first; GNOME's settings refuse to run on other desktops.
  std::vector<Program> order;
  if (desktop.contains("KDE")) {
    order = {kde, mixer};
  } else if (desktop.contains("GNOME") || desktop.contains("Unity")) {
    order = {gnome, mixer};
  } else {
    order = {mixer, gnome, kde};
  }
  const Program* chosen = &order.front();
  for (const Program& program : order) {
    if (installed(program.path)) {
      chosen = &program;
      break;
    }
  }
  std::vector<std::string> argv{chosen->path};
  for (std::string& argument : chosen->arguments(privacy)) {
    argv.push_back(std::move(argument));
  }
  return argv;
}

std::expected<void, std::string> start_detached(const std::vector<std::string>& argv) {
  // Requires an absolute path because posix_spawn does not search PATH; otherwise it fails with
  // the EINVAL text.
  if (argv.empty() || !argv.front().starts_with('/')) {
    return std::unexpected(std::string(std::strerror(EINVAL)));
  }
  std::vector<char*> args;
  for (const std::string& argument : argv) {
    // The pointers borrow argv's strings, which outlive the spawn call.
    args.push_back(const_cast<char*>(argument.c_str()));
  }
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input, output and error of the program go to /dev/null.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Our sockets, the display connection and the store's files stay ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  // The child starts with no blocked signals and every signal at its default action, whatever this
  // process has set.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Its own session: the settings window stays when the program ends.
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, args.front(), &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself rather than setting errno.
  if (error != 0) {
    return std::unexpected(std::string(std::strerror(error)));
  }
  reap_later(pid);
  return {};
}

std::expected<void, std::string> SettingsLauncherDesktop::open_sound_settings(bool privacy) {
  // An unset variable counts as an empty desktop name, which puts the mixer first.
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return start_detached(
      sound_settings_command(privacy, desktop != nullptr ? desktop : "", installed_here));
}

}  // namespace sayloom::platform
