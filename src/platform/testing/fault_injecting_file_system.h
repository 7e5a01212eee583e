#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace sayloom::platform::testing {

// The operations a fault can be aimed at. Write, sync and close act on an opened file.
enum class FileOp {
  kRead,
  kMetadata,
  kCreate,
  kCreateNew,
  kOpenForWrite,
  kWrite,
  kSync,
  kClose,
  kCopy,
  kRemove,
  kCreateDirectories,
  kReplace,
};

const char* file_op_name(FileOp op);

// One injected fault: calls of `op` on a path whose file name is `file_name` (any path when
// empty) fail with `kind`, after `skip` matching calls went through, `times` times in a row
// (every later call when negative). For kReplace and kCopy the file name is matched against
// both paths.
struct FileFault {
  FileOp op = FileOp::kRead;
  std::string file_name = {};
  int skip = 0;
  int times = -1;
  FileErrorKind kind = FileErrorKind::kOther;
};

// One call that reached this file service, for tests that check what was touched.
struct FileCall {
  FileOp op;
  std::filesystem::path path;
  bool failed = false;
};

// Wraps a real file service and makes chosen calls fail, for tests of what a failing disk
// leaves behind. It can also play a full disk: once `free_space` bytes have been written
// (copies included), writes stop part way with kNoSpace. A faulted call does nothing at all,
// except a write that runs out of space, which writes what still fits. Owned by one thread.
class FaultInjectingFileSystem final : public FileSystem {
 public:
  explicit FaultInjectingFileSystem(FileSystem& inner) : inner_(inner) {}

  void add_fault(FileFault fault) { faults_.push_back(State{std::move(fault), 0}); }
  void clear_faults() { faults_.clear(); }
  // Bytes that may still be written; nullopt: unlimited.
  void set_free_space(std::optional<std::uint64_t> bytes) { free_space_ = bytes; }
  // A fixed clock (nullopt: the inner service's clock); `advance` moves it on each reading.
  void set_clock(std::optional<std::uint64_t> now_ms, std::uint64_t advance = 0) {
    clock_ = now_ms;
    clock_advance_ = advance;
  }
  const std::vector<FileCall>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }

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

  // Used by the files this service opens; not for tests.
  std::optional<FileError> check(FileOp op, const std::filesystem::path& path,
                                 const std::filesystem::path& other = {});
  // Takes up to `wanted` bytes of free space and returns how many may be written.
  std::uint64_t take_space(std::uint64_t wanted);

 private:
  struct State {
    FileFault fault;
    int matched = 0;
  };

  FileResult<std::unique_ptr<WritableFile>> wrap(FileResult<std::unique_ptr<WritableFile>> opened,
                                                 const std::filesystem::path& path);

  FileSystem& inner_;
  std::vector<State> faults_;
  std::vector<FileCall> calls_;
  std::optional<std::uint64_t> free_space_;
  std::optional<std::uint64_t> clock_;
  std::uint64_t clock_advance_ = 0;
};

}  // namespace sayloom::platform::testing
