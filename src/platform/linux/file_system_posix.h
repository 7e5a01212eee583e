#pragma once

#include "platform/file_system.h"

namespace sayloom::platform {

// The file service on POSIX calls. Files are created with mode 0600; a replacement is a
// rename() followed by an fsync() of the folder, the counterpart of a write-through move.
// Stateless: usable from any thread.
class FileSystemPosix final : public FileSystem {
 public:
  FileResult<std::string> read_file(const std::filesystem::path& path,
                                    std::uint64_t max_bytes) override;
  FileResult<FileInfo> metadata(const std::filesystem::path& path) override;
  FileResult<std::unique_ptr<WritableFile>> create_file(const std::filesystem::path& path) override;
  FileResult<std::unique_ptr<WritableFile>> create_new_file(
      const std::filesystem::path& path) override;
  FileResult<std::unique_ptr<WritableFile>> open_for_write(
      const std::filesystem::path& path) override;
  FileResult<void> copy_file(const std::filesystem::path& from,
                             const std::filesystem::path& to) override;
  FileResult<void> remove_file(const std::filesystem::path& path) override;
  FileResult<void> create_directories(const std::filesystem::path& path,
                                      std::uint32_t mode) override;
  FileResult<void> replace_file(const std::filesystem::path& from,
                                const std::filesystem::path& to) override;
  std::uint64_t now_unix_ms() override;
};

}  // namespace sayloom::platform
