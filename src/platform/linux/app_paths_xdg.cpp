/*
 * Finds the per-user data folder. HOME is taken from the environment, or from the current user's
 * password entry when it is unset or not absolute, and is passed with XDG_DATA_HOME to
 * resolve_local_app_data_folder.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/app_paths.h"

namespace sayloom::platform {

std::expected<std::filesystem::path, std::string> local_app_data_folder(
    std::string_view app_identifier) {
  const char* home = std::getenv("HOME");
  std::string from_passwd;
  if (home == nullptr || home[0] != '/') {
    // Services and some sandboxes run without HOME; the password database still knows it.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no size limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
      from_passwd = found->pw_dir;
      // home now points into from_passwd, which must live until the call below. If the lookup
      // fails, the unusable HOME is passed on as it was.
      home = from_passwd.c_str();
    }
  }
  return resolve_local_app_data_folder(app_identifier, std::getenv("XDG_DATA_HOME"), home);
}

}  // namespace sayloom::platform
