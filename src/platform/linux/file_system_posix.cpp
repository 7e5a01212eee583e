#include "platform/linux/file_system_posix.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace sayloom::platform {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr std::size_t kChunk = 1 << 20;

FileError error_from_errno(int err, std::string_view what, const std::filesystem::path& path) {
  FileErrorKind kind = FileErrorKind::kOther;
  switch (err) {
    case ENOENT:
      kind = FileErrorKind::kNotFound;
      break;
    case EEXIST:
      kind = FileErrorKind::kAlreadyExists;
      break;
    case ENOSPC:
    case EDQUOT:
      kind = FileErrorKind::kNoSpace;
      break;
    default:
      break;
  }
  std::string detail(what);
  detail += ' ';
  detail += path.native();
  detail += ": ";
  detail += std::strerror(err);
  return FileError{kind, std::move(detail)};
}

std::unexpected<FileError> fail(int err, std::string_view what, const std::filesystem::path& path) {
  return std::unexpected(error_from_errno(err, what, path));
}

// A failed look-up of a path (stat, or open without O_DIRECTORY). ENOTDIR there means that a
// folder on the path is a regular file, so nothing can lie at the path: the file is absent, just
// as it is on a path through a missing folder.
std::unexpected<FileError> fail_lookup(int err, std::string_view what,
                                       const std::filesystem::path& path) {
  FileError error = error_from_errno(err, what, path);
  if (err == ENOTDIR) {
    error.kind = FileErrorKind::kNotFound;
  }
  return std::unexpected(std::move(error));
}

// Owns one file descriptor; closes it on every path out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; returns close()'s errno or 0.
  int reset() {
    if (fd_ < 0) {
      return 0;
    }
    const int rc = ::close(std::exchange(fd_, -1));
    // EINTR from close() on Linux still releases the descriptor; treat it as closed.
    return rc == 0 || errno == EINTR ? 0 : errno;
  }

 private:
  int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes everything or returns the errno that stopped it.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kChunk));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (n == 0) {
      return EIO;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int fsync_retrying(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc < 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

class WritableFilePosix final : public WritableFile {
 public:
  WritableFilePosix(Fd fd, std::filesystem::path path)
      : fd_(std::move(fd)), path_(std::move(path)) {}

  FileResult<void> write(std::string_view bytes) override {
    if (!fd_.valid()) {
      return fail(EBADF, "write", path_);
    }
    if (const int err = write_all(fd_.get(), bytes); err != 0) {
      return fail(err, "write", path_);
    }
    return {};
  }

  FileResult<void> sync() override {
    if (!fd_.valid()) {
      return fail(EBADF, "fsync", path_);
    }
    if (const int err = fsync_retrying(fd_.get()); err != 0) {
      return fail(err, "fsync", path_);
    }
    return {};
  }

  FileResult<void> close() override {
    if (const int err = fd_.reset(); err != 0) {
      return fail(err, "close", path_);
    }
    return {};
  }

 private:
  Fd fd_;
  std::filesystem::path path_;
};

FileResult<std::unique_ptr<WritableFile>> open_writable(const std::filesystem::path& path,
                                                        int flags, std::string_view what) {
  Fd fd(open_retrying(path.c_str(), O_WRONLY | flags, kFileMode));
  if (!fd.valid()) {
    return fail(errno, what, path);
  }
  return std::make_unique<WritableFilePosix>(std::move(fd), path);
}

// Copies with the kernel's own copy: first as a clone that shares the blocks (instant on file
// systems that can, such as btrfs and xfs), then in-kernel copying, then read/write where the
// kernel cannot copy between these two files.
int copy_contents(int in, int out) {
  if (::ioctl(out, FICLONE, in) == 0) {
    return 0;
  }
  bool kernel_copy = true;
  std::string buffer;
  for (;;) {
    if (kernel_copy) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk * 16, 0);
      if (n > 0) {
        continue;
      }
      if (n == 0) {
        return 0;
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
        return errno;
      }
      // Nothing was copied by the failed call, so the offsets still agree.
      kernel_copy = false;
      buffer.resize(kChunk);
    }
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (n == 0) {
      return 0;
    }
    if (const int err =
            write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        err != 0) {
      return err;
    }
  }
}

// Opens a regular file for reading. Anything else is refused: a folder cannot be read, and a
// FIFO or a device put in a file's place would block the reader or never end.
int open_regular_for_read(const std::filesystem::path& path, Fd& fd, struct stat& st) {
  fd = Fd(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK));
  if (!fd.valid()) {
    return errno;
  }
  if (::fstat(fd.get(), &st) != 0) {
    return errno;
  }
  if (S_ISDIR(st.st_mode)) {
    return EISDIR;
  }
  if (!S_ISREG(st.st_mode)) {
    return EINVAL;
  }
  // Regular files ignore O_NONBLOCK; it is cleared anyway so reads behave as documented.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return errno;
  }
  return 0;
}

std::filesystem::path parent_folder(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

FileResult<std::string> FileSystemPosix::read_file(const std::filesystem::path& path,
                                                   std::uint64_t max_bytes) {
  struct stat st {};
  Fd fd;
  if (const int err = open_regular_for_read(path, fd, st); err != 0) {
    return fail_lookup(err, "open", path);
  }
  // Read one byte past the limit, never more: that byte is enough to know the file is too
  // large, whatever size it claims or grows to while being read. The buffer is filled straight
  // from read() without being cleared first; for large files that halves the cost.
  const std::uint64_t cap = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  std::uint64_t expected = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) + 1 : kChunk;
  std::string content;
  std::uint64_t total = 0;
  int read_error = 0;
  while (total < cap) {
    const std::uint64_t room = std::min(std::max(expected, total + kChunk), cap);
    bool at_end = false;
    content.resize_and_overwrite(static_cast<std::size_t>(room), [&](char* data, std::size_t) {
      std::size_t filled = static_cast<std::size_t>(total);
      while (filled < room) {
        const ssize_t n = ::read(fd.get(), data + filled, static_cast<std::size_t>(room) - filled);
        if (n < 0) {
          if (errno == EINTR) {
            continue;
          }
          read_error = errno;
          break;
        }
        if (n == 0) {
          at_end = true;
          break;
        }
        filled += static_cast<std::size_t>(n);
      }
      return filled;
    });
    total = content.size();
    if (read_error != 0) {
      return fail(read_error, "read", path);
    }
    if (at_end) {
      break;
    }
    expected = total * 2;
  }
  if (total > max_bytes) {
    return std::unexpected(
        FileError{FileErrorKind::kTooLarge, "read " + path.native() + ": larger than the limit"});
  }
  return content;
}

FileResult<FileInfo> FileSystemPosix::metadata(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return fail_lookup(errno, "stat", path);
  }
  return FileInfo{static_cast<std::uint64_t>(st.st_size), S_ISDIR(st.st_mode)};
}

FileResult<std::unique_ptr<WritableFile>> FileSystemPosix::create_file(
    const std::filesystem::path& path) {
  return open_writable(path, O_CREAT | O_TRUNC, "create");
}

FileResult<std::unique_ptr<WritableFile>> FileSystemPosix::create_new_file(
    const std::filesystem::path& path) {
  return open_writable(path, O_CREAT | O_EXCL, "create");
}

FileResult<std::unique_ptr<WritableFile>> FileSystemPosix::open_for_write(
    const std::filesystem::path& path) {
  return open_writable(path, 0, "open");
}

FileResult<void> FileSystemPosix::copy_file(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
  struct stat st {};
  Fd in;
  if (const int err = open_regular_for_read(from, in, st); err != 0) {
    return fail(err, "open", from);
  }
  Fd out(open_retrying(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, kFileMode));
  if (!out.valid()) {
    return fail(errno, "create", to);
  }
  if (const int err = copy_contents(in.get(), out.get()); err != 0) {
    return fail(err, "copy to", to);
  }
  if (const int err = fsync_retrying(out.get()); err != 0) {
    return fail(err, "fsync", to);
  }
  if (const int err = out.reset(); err != 0) {
    return fail(err, "close", to);
  }
  return {};
}

FileResult<void> FileSystemPosix::remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) {
    return fail(errno, "unlink", path);
  }
  return {};
}

FileResult<void> FileSystemPosix::create_directories(const std::filesystem::path& path,
                                                     std::uint32_t mode) {
  if (path.empty()) {
    return fail(ENOENT, "mkdir", path);
  }
  // Walk down from the root so every missing parent gets the same mode as the folder itself.
  std::filesystem::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    if (part == "/" || part.empty() || part == "." || part == "..") {
      continue;
    }
    if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) == 0) {
      // A new folder's own entry must reach the disk too, or a power cut could take the
      // folder and everything later synced inside it.
      const std::filesystem::path parent = parent_folder(prefix);
      Fd dir(open_retrying(parent.c_str(), O_RDONLY | O_DIRECTORY));
      if (!dir.valid()) {
        return fail(errno, "open", parent);
      }
      if (const int err = fsync_retrying(dir.get()); err != 0 && err != EINVAL) {
        return fail(err, "fsync", parent);
      }
      continue;
    }
    const int err = errno;
    if (err != EEXIST) {
      return fail(err, "mkdir", prefix);
    }
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0) {
      return fail(errno, "stat", prefix);
    }
    if (!S_ISDIR(st.st_mode)) {
      return fail(ENOTDIR, "mkdir", prefix);
    }
  }
  return {};
}

FileResult<void> FileSystemPosix::replace_file(const std::filesystem::path& from,
                                               const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail(errno, "rename", from);
  }
  // The rename is only durable once the folder entry is on disk; until then a power cut may
  // bring back the old name. Some file systems cannot sync a folder (EINVAL): nothing more
  // can be done there.
  const std::filesystem::path folder = parent_folder(to);
  Fd dir(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (!dir.valid()) {
    return fail(errno, "open", folder);
  }
  if (const int err = fsync_retrying(dir.get()); err != 0 && err != EINVAL) {
    return fail(err, "fsync", folder);
  }
  return {};
}

std::uint64_t FileSystemPosix::now_unix_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace sayloom::platform
