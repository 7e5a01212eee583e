#include "platform/linux/data_folder_lock_flock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/linux/file_system_posix.h"

namespace sayloom::platform {

DataFolderLockFlock::DataFolderLockFlock(std::filesystem::path folder, std::uint32_t folder_mode)
    : folder_(std::move(folder)), folder_mode_(folder_mode) {}

DataFolderLockFlock::~DataFolderLockFlock() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::expected<DataFolderLock::Claim, std::string> DataFolderLockFlock::claim() {
  if (fd_ >= 0) {
    return Claim::Taken;
  }
  // Made the way the store makes it (its missing parents too, each entry synced), so that the
  // store's own later saves find the folder exactly as if they had made it themselves.
  FileSystemPosix files;
  if (auto made = files.create_directories(folder_, folder_mode_); !made) {
    return std::unexpected("cannot create the data folder " + folder_.string() + ": " +
                           made.error().detail);
  }
  const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected("cannot open the data folder " + folder_.string() + ": " +
                           std::strerror(errno));
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) {
      continue;
    }
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return Claim::HeldByAnother;
    }
    return std::unexpected("cannot lock the data folder " + folder_.string() + ": " +
                           std::strerror(error));
  }
  fd_ = fd;
  return Claim::Taken;
}

}  // namespace sayloom::platform
