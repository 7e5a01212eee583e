#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace sayloom::platform {

// Why a file operation failed. Callers decide on the kind alone; the detail is the system's
// own text, kept for tests and debugging and never shown to the user.
enum class FileErrorKind {
  // The file (or a folder on its path) does not exist, or a folder on its path is a regular
  // file. Only this kind means "absent": a file that exists but cannot be examined must never
  // be mistaken for a missing one.
  kNotFound,
  // Exclusive creation found something already at the path.
  kAlreadyExists,
  // A whole-file read found more bytes than the caller allows.
  kTooLarge,
  // The disk or the user's quota is full.
  kNoSpace,
  // Anything else: permissions, I/O errors, ...
  kOther,
};

struct FileError {
  FileErrorKind kind = FileErrorKind::kOther;
  std::string detail;
};

template <typename T>
using FileResult = std::expected<T, FileError>;

struct FileInfo {
  std::uint64_t size = 0;
  bool is_directory = false;
};

// A file opened for writing. Destroying it closes the file and drops any close error; call
// close() to learn about one. Owned by the thread that opened it.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of `bytes` at the current position (a short write is retried, not returned).
  virtual FileResult<void> write(std::string_view bytes) = 0;
  // Flushes the file's data and metadata to the disk (fsync).
  virtual FileResult<void> sync() = 0;
  virtual FileResult<void> close() = 0;
};

// The file operations the state store and the model files need. Implementations keep no
// state between calls (fakes aside), so one instance may be used from any thread.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Reads a whole file, but never more than `max_bytes` + 1 bytes of it: a larger file fails
  // with kTooLarge, so a huge file cannot exhaust memory.
  virtual FileResult<std::string> read_file(const std::filesystem::path& path,
                                            std::uint64_t max_bytes) = 0;

  // kNotFound only when the file does not exist; every other failure is kOther.
  virtual FileResult<FileInfo> metadata(const std::filesystem::path& path) = 0;

  // Opens for writing, creating the file (owner read/write only) or truncating it.
  virtual FileResult<std::unique_ptr<WritableFile>> create_file(
      const std::filesystem::path& path) = 0;

  // Creates a new file (owner read/write only); fails with kAlreadyExists when the path is
  // taken, and never touches what is there.
  virtual FileResult<std::unique_ptr<WritableFile>> create_new_file(
      const std::filesystem::path& path) = 0;

  // Opens an existing file for writing without creating or truncating it.
  virtual FileResult<std::unique_ptr<WritableFile>> open_for_write(
      const std::filesystem::path& path) = 0;

  // Copies `from` to `to`, replacing what `to` held; the copy is flushed to disk before
  // this returns. On failure `to` may hold part of the copy.
  virtual FileResult<void> copy_file(const std::filesystem::path& from,
                                     const std::filesystem::path& to) = 0;

  virtual FileResult<void> remove_file(const std::filesystem::path& path) = 0;

  // Creates the folder and every missing parent with `mode` (e.g. 0700); an existing folder
  // is left as it is.
  virtual FileResult<void> create_directories(const std::filesystem::path& path,
                                              std::uint32_t mode) = 0;

  // Moves `from` over `to` in one step and makes the move durable. Either `to` keeps its old
  // content or it has the new one; there is no moment in which it is missing or partial.
  // The data of `from` must already be on disk (sync() it first).
  virtual FileResult<void> replace_file(const std::filesystem::path& from,
                                        const std::filesystem::path& to) = 0;

  // The system clock, in milliseconds since 1970-01-01 00:00 UTC.
  virtual std::uint64_t now_unix_ms() = 0;
};

}  // namespace sayloom::platform
