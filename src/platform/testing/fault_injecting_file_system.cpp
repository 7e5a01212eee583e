/*
 * Wraps another FileSystem so that tests can make chosen operations fail, play a disk that runs
 * out of space, and read a fixed clock. Every operation first calls check(), which logs the call
 * in calls_ and walks faults_ in order; a matching fault that is due makes the operation return
 * its error before the inner service is touched. Opening calls pass their result through wrap(),
 * which returns a FaultInjectingFile that keeps a reference to this service, so its write, sync
 * and close go through the same check() and draw on the same free-space budget via take_space().
 * Each returned file refers to the service, so the service must outlive it.
 */
#include "platform/testing/fault_injecting_file_system.h"

#include <algorithm>
#include <utility>

namespace sayloom::platform::testing {
namespace {

// std::unexpected converts to any FileResult whose error type is FileError, so this one helper
// serves methods returning void, strings, file info or opened files.
std::unexpected<FileError> injected(FileError error) {
  return std::unexpected(std::move(error));
}

// Decorates a file opened by the inner service; every call is checked against the owner's faults
// under the path given when it was opened.
class FaultInjectingFile final : public WritableFile {
 public:
  FaultInjectingFile(FaultInjectingFileSystem& owner, std::unique_ptr<WritableFile> inner,
                     std::filesystem::path path)
      : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {}

  FileResult<void> write(std::string_view bytes) override {
    if (auto error = owner_.check(FileOp::kWrite, path_)) {
      return injected(std::move(*error));
    }
    // The budget is taken before anything is written. With 5 bytes left and a 10-byte write,
    // allowed is 5 and the budget drops to 0, so the first five bytes are written, kNoSpace is
    // returned, and the next write is given 0 bytes.
    const std::uint64_t allowed = owner_.take_space(bytes.size());
    if (allowed < bytes.size()) {
      // A full disk: what fits is written, the rest is refused, as write(2) would.
      if (allowed > 0) {
        // If the partial write fails in the inner file, that error is returned instead of
        // kNoSpace, and the budget already taken is not given back.
        if (auto written = inner_->write(bytes.substr(0, allowed)); !written) {
          return written;
        }
      }
      return injected(FileError{FileErrorKind::kNoSpace,
                                "write " + path_.native() + ": No space left on device"});
    }
    // Reached when the budget covers the whole write or no limit is set.
    return inner_->write(bytes);
  }

  FileResult<void> sync() override {
    if (auto error = owner_.check(FileOp::kSync, path_)) {
      return injected(std::move(*error));
    }
    return inner_->sync();
  }

  FileResult<void> close() override {
    if (auto error = owner_.check(FileOp::kClose, path_)) {
      // The descriptor is gone even when close() reports an error.
      (void)inner_->close();
      return injected(std::move(*error));
    }
    return inner_->close();
  }

 private:
  // Shared by every file opened through the same service, so they all see one fault list, one call
  // log and one free-space budget.
  FaultInjectingFileSystem& owner_;
  std::unique_ptr<WritableFile> inner_;
  // The file name of this path is what write, sync and close faults are matched against.
  std::filesystem::path path_;
};

}  // namespace

// Supplies the operation's name for injected error messages and test traces; "?" is returned only
// for a value outside the listed enumerators.
const char* file_op_name(FileOp op) {
  switch (op) {
    case FileOp::kRead:
      return "read";
    case FileOp::kMetadata:
      return "metadata";
    case FileOp::kCreate:
      return "create";
    case FileOp::kCreateNew:
      return "create_new";
    case FileOp::kOpenForWrite:
      return "open_for_write";
    case FileOp::kWrite:
      return "write";
    case FileOp::kSync:
      return "sync";
    case FileOp::kClose:
      return "close";
    case FileOp::kCopy:
      return "copy";
    case FileOp::kRemove:
      return "remove";
    case FileOp::kCreateDirectories:
      return "create_directories";
    case FileOp::kReplace:
      return "replace";
  }
  return "?";
}

std::optional<FileError> FaultInjectingFileSystem::check(FileOp op,
                                                         const std::filesystem::path& path,
                                                         const std::filesystem::path& other) {
  // The call is logged before any fault is looked at, so calls() lists every checked call, failing
  // or not, including calls on opened files.
  calls_.push_back(FileCall{op, path, false});
  for (State& state : faults_) {
    const FileFault& fault = state.fault;
    if (fault.op != op) {
      continue;
    }
    // A fault with a file name matches when either path has that file name; other defaults to an
    // empty path, whose file name is empty, so single-path operations match on path alone.
    if (!fault.file_name.empty() && path.filename() != fault.file_name &&
        other.filename() != fault.file_name) {
      continue;
    }
    // matched counts every matching call, skipped ones included, and the post-increment makes the
    // index zero-based. With skip 1 and times 2, index 0 passes, 1 and 2 fail, 3 and later pass;
    // with a negative times every call from index skip on fails. Once a fault fires the loop
    // returns, so later faults do not count that call.
    const int index = state.matched++;
    if (index < fault.skip || (fault.times >= 0 && index >= fault.skip + fault.times)) {
      continue;
    }
    // Marks the entry pushed at the top of this call.
    calls_.back().failed = true;
    return FileError{fault.kind,
                     std::string("injected ") + file_op_name(op) + " fault on " + path.native()};
  }
  return std::nullopt;
}

// With no limit set the request is granted whole and nothing is tracked; otherwise the grant is
// clamped to what remains, so the budget never goes below zero.
std::uint64_t FaultInjectingFileSystem::take_space(std::uint64_t wanted) {
  if (!free_space_) {
    return wanted;
  }
  const std::uint64_t allowed = std::min(wanted, *free_space_);
  *free_space_ -= allowed;
  return allowed;
}

FileResult<std::unique_ptr<WritableFile>> FaultInjectingFileSystem::wrap(
    FileResult<std::unique_ptr<WritableFile>> opened, const std::filesystem::path& path) {
  // The inner open failed: the entry check() pushed just before is marked failed and the inner
  // error is passed through, so wrap must follow a check() call.
  if (!opened) {
    calls_.back().failed = true;
    return opened;
  }
  return std::make_unique<FaultInjectingFile>(*this, std::move(*opened), path);
}

FileResult<std::string> FaultInjectingFileSystem::read_file(const std::filesystem::path& path,
                                                            std::uint64_t max_bytes) {
  // Each delegating method checks first, so a faulted call never reaches the inner service.
  if (auto error = check(FileOp::kRead, path)) {
    return injected(std::move(*error));
  }
  return inner_.read_file(path, max_bytes);
}

FileResult<FileInfo> FaultInjectingFileSystem::metadata(const std::filesystem::path& path) {
  if (auto error = check(FileOp::kMetadata, path)) {
    return injected(std::move(*error));
  }
  return inner_.metadata(path);
}

FileResult<std::unique_ptr<WritableFile>> FaultInjectingFileSystem::create_file(
    const std::filesystem::path& path) {
  if (auto error = check(FileOp::kCreate, path)) {
    return injected(std::move(*error));
  }
  return wrap(inner_.create_file(path), path);
}

FileResult<std::unique_ptr<WritableFile>> FaultInjectingFileSystem::create_new_file(
    const std::filesystem::path& path) {
  if (auto error = check(FileOp::kCreateNew, path)) {
    return injected(std::move(*error));
  }
  return wrap(inner_.create_new_file(path), path);
}

FileResult<std::unique_ptr<WritableFile>> FaultInjectingFileSystem::open_for_write(
    const std::filesystem::path& path) {
  if (auto error = check(FileOp::kOpenForWrite, path)) {
    return injected(std::move(*error));
  }
  return wrap(inner_.open_for_write(path), path);
}

FileResult<void> FaultInjectingFileSystem::copy_file(const std::filesystem::path& from,
                                                     const std::filesystem::path& to) {
  // The destination is logged as the call's path, and a fault's file name may match either the
  // destination or the source.
  if (auto error = check(FileOp::kCopy, to, from)) {
    return injected(std::move(*error));
  }
  if (free_space_) {
    // The source size is read from the inner service directly, so this lookup is neither logged
    // nor open to faults.
    auto info = inner_.metadata(from);
    if (!info) {
      return std::unexpected(info.error());
    }
    // take_space consumes min(size, remaining) even when the copy is refused: with 5 bytes left
    // and a 10-byte source the budget drops to 0. The empty destination is created through the
    // inner service, bypassing checks and the budget.
    if (take_space(info->size) < info->size) {
      // Leave an empty destination, as a copy that ran out of space at once would.
      if (auto file = inner_.create_file(to); file) {
        (void)(*file)->close();
      }
      return injected(
          FileError{FileErrorKind::kNoSpace, "copy " + to.native() + ": No space left on device"});
    }
  }
  // When the budget covered the copy it stays deducted even if the inner copy then fails.
  return inner_.copy_file(from, to);
}

FileResult<void> FaultInjectingFileSystem::remove_file(const std::filesystem::path& path) {
  if (auto error = check(FileOp::kRemove, path)) {
    return injected(std::move(*error));
  }
  return inner_.remove_file(path);
}

FileResult<void> FaultInjectingFileSystem::create_directories(const std::filesystem::path& path,
                                                              std::uint32_t mode) {
  if (auto error = check(FileOp::kCreateDirectories, path)) {
    return injected(std::move(*error));
  }
  return inner_.create_directories(path, mode);
}

FileResult<void> FaultInjectingFileSystem::replace_file(const std::filesystem::path& from,
                                                        const std::filesystem::path& to) {
  // As in copy_file, the destination is the logged path and either path may match a fault's file
  // name.
  if (auto error = check(FileOp::kReplace, to, from)) {
    return injected(std::move(*error));
  }
  return inner_.replace_file(from, to);
}

std::uint64_t FaultInjectingFileSystem::now_unix_ms() {
  // With a fixed clock the current value is returned and then advanced: set_clock(1000, 1) yields
  // 1000, then 1001; an advance of 0 keeps the clock still.
  if (!clock_) {
    return inner_.now_unix_ms();
  }
  const std::uint64_t now = *clock_;
  *clock_ += clock_advance_;
  return now;
}

}  // namespace sayloom::platform::testing
