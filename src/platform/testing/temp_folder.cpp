/*
 * Gives tests a scratch folder, created with a unique name under the system temporary folder and
 * deleted with its contents by the destructor, which swallows errors, plus file helpers that throw
 * std::runtime_error on failure.
 */
#include "platform/testing/temp_folder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace sayloom::platform::testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sayloom-test-XXXXXX").string();
  // mkdtemp rewrites the X characters in place and creates the folder, so the edited pattern is
  // the new path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Tests may leave folders without write permission behind; give them back first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Permissions are added before increment() descends into the folder, so a folder a test made
    // unreadable can still be entered and its contents removed.
    if (it->is_directory(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_all(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

unsigned permission_bits(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw std::runtime_error("cannot stat " + path.string());
  }
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  return static_cast<unsigned>(st.st_mode & 07777);
}

}  // namespace sayloom::platform::testing
