#pragma once

// The data-folder lock as flock(2) on the folder itself: the folder is created when missing
// and opened (following a link the user made, as the store does), and an exclusive lock is
// taken on it without waiting. The lock belongs to the open folder, which is never handed to a
// child program (close-on-exec), so it ends exactly when this process ends, however it ends.
//
// Locking the folder rather than a file in it writes nothing into the store: the store's
// files, its recovery and its exports never meet the lock, and a start still leaves an empty
// data folder empty.

#include <cstdint>
#include <filesystem>

#include "platform/data_folder_lock.h"

namespace sayloom::platform {

// Thread that starts the program only.
class DataFolderLockFlock final : public DataFolderLock {
 public:
  // `folder_mode`: the permission bits of the folder and its missing parents when they have to
  // be made, the same the store makes them with.
  DataFolderLockFlock(std::filesystem::path folder, std::uint32_t folder_mode);
  ~DataFolderLockFlock() override;
  DataFolderLockFlock(const DataFolderLockFlock&) = delete;
  DataFolderLockFlock& operator=(const DataFolderLockFlock&) = delete;

  std::expected<Claim, std::string> claim() override;

 private:
  std::filesystem::path folder_;
  std::uint32_t folder_mode_;
  int fd_ = -1;
};

}  // namespace sayloom::platform
