#pragma once

#include <filesystem>
#include <string>

namespace sayloom::platform::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes. Owned by the test that made it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Test helpers over plain files.
std::string read_all(const std::filesystem::path& path);
void write_all(const std::filesystem::path& path, const std::string& bytes);
// Permission bits of a file or folder (e.g. 0600).
unsigned permission_bits(const std::filesystem::path& path);

}  // namespace sayloom::platform::testing
