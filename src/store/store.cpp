#include "store/store.h"

#include <corvane/defaults.h>
#include <corvane/validation.h>

#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/app_paths.h"

namespace sayloom::store {
namespace {

using platform::FileErrorKind;
using platform::FileSystem;

// How many later milliseconds a new file name may move to when its own name is taken.
constexpr int kMaxNameAttempts = 1000;

std::unexpected<std::string> failure(std::string_view message) {
  return std::unexpected(std::string(message));
}

std::filesystem::path file_in(const std::filesystem::path& folder, std::string_view name) {
  return folder / std::string(name);
}

std::string timed_name(std::string_view prefix, std::uint64_t ms) {
  return std::string(prefix) + std::to_string(ms) + ".json";
}

// True unless the file is known to be absent. A file whose metadata cannot be read for any
// other reason (permissions, I/O errors) is treated as present, so it is never mistaken for a
// missing one and overwritten with a fresh document.
bool may_exist(FileSystem& files, const std::filesystem::path& path) {
  auto info = files.metadata(path);
  return info.has_value() || info.error().kind != FileErrorKind::kNotFound;
}

// The document's pretty text, refused when it cannot be made or is over the limit; no file is
// touched either way.
corvane::Result<std::string> document_text(const corvane::Document& document) {
  std::string text;
  try {
    text = corvane::serialize_document_pretty(document);
  } catch (const std::bad_alloc&) {
    return failure(kSerializeMessage);
  } catch (const std::length_error&) {
    return failure(kSerializeMessage);
  }
  if (text.size() > kMaxFileBytes) {
    return failure(kTooLargeMessage);
  }
  return text;
}

corvane::Status write_and_flush(platform::WritableFile& file, std::string_view text) {
  if (!file.write(text) || !file.sync() || !file.close()) {
    return failure(kWriteMessage);
  }
  return {};
}

}  // namespace

std::optional<corvane::Document> read_json_file(FileSystem& files,
                                                const std::filesystem::path& path) {
  // At most one byte past the limit is read, so an oversized file costs no more memory than
  // the largest accepted one.
  auto text = files.read_file(path, kMaxFileBytes);
  if (!text) {
    return std::nullopt;
  }
  auto document = corvane::read_document_json(*text);
  if (!document) {
    return std::nullopt;
  }
  if (!corvane::validate_document(*document)) {
    return std::nullopt;
  }
  return std::move(*document);
}

corvane::Status write_json_file(FileSystem& files, const std::filesystem::path& path,
                                const corvane::Document& document) {
  auto text = document_text(document);
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  auto file = files.create_file(path);
  if (!file) {
    return failure(kOpenMessage);
  }
  return write_and_flush(**file, *text);
}

corvane::Status replace_file(FileSystem& files, const std::filesystem::path& new_file,
                             const std::filesystem::path& target) {
  if (!files.replace_file(new_file, target)) {
    return failure(kReplaceMessage);
  }
  return {};
}

OpenedStore open_store(FileSystem& files, std::filesystem::path folder) {
  const auto state_path = file_in(folder, kStateFileName);
  const auto backup_path = file_in(folder, kBackupFileName);
  OpenedStore opened;
  opened.store.files = &files;
  opened.store.folder = std::move(folder);

  if (!may_exist(files, state_path) && !may_exist(files, backup_path)) {
    opened.document = corvane::default_document();
    opened.status = kStatusNewWorkspace;
    return opened;
  }
  if (auto document = read_json_file(files, state_path)) {
    opened.document = std::move(*document);
    opened.status = kStatusSaved;
    return opened;
  }
  if (auto document = read_json_file(files, backup_path)) {
    opened.document = std::move(*document);
    opened.status = kStatusRecovered;
    return opened;
  }
  opened.store.blocked = true;
  opened.document = corvane::default_document();
  opened.status = kStatusBlocked;
  return opened;
}

corvane::Status save_document(const DocumentStore& store, const corvane::Document& document) {
  if (store.blocked) {
    return failure(kSaveBlockedMessage);
  }
  if (auto valid = corvane::validate_document(document); !valid) {
    return valid;
  }
  FileSystem& files = *store.files;
  if (!files.create_directories(store.folder, kFolderMode)) {
    return failure(kFolderMessage);
  }
  const auto state_path = file_in(store.folder, kStateFileName);
  if (may_exist(files, state_path)) {
    if (!read_json_file(files, state_path)) {
      // Keep the unreadable file under a name of its own before it is overwritten. A name
      // already in use (an earlier copy, or a clock that went back) is never overwritten.
      const std::uint64_t now = files.now_unix_ms();
      bool copied = false;
      for (int i = 0; i < kMaxNameAttempts && !copied; ++i) {
        const auto damaged_path = file_in(store.folder, timed_name("state-damaged-", now + i));
        if (may_exist(files, damaged_path)) {
          continue;
        }
        if (!files.copy_file(state_path, damaged_path)) {
          return failure(kDamagedCopyMessage);
        }
        copied = true;
      }
      if (!copied) {
        return failure(kDamagedCopyMessage);
      }
    } else {
      const auto backup_temp = file_in(store.folder, kBackupTempName);
      if (!files.copy_file(state_path, backup_temp)) {
        return failure(kBackupCopyMessage);
      }
      auto file = files.open_for_write(backup_temp);
      if (!file || !(*file)->sync() || !(*file)->close()) {
        return failure(kBackupSyncMessage);
      }
      if (auto replaced = replace_file(files, backup_temp, file_in(store.folder, kBackupFileName));
          !replaced) {
        return replaced;
      }
    }
  }
  const auto state_temp = file_in(store.folder, kStateTempName);
  if (auto written = write_json_file(files, state_temp, document); !written) {
    return written;
  }
  return replace_file(files, state_temp, state_path);
}

corvane::Result<std::string> export_document(const DocumentStore& store,
                                             const corvane::Document& document) {
  FileSystem& files = *store.files;
  if (!files.create_directories(store.folder, kFolderMode)) {
    return failure(kExportFolderMessage);
  }
  auto text = document_text(document);
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  // Two exports in the same millisecond would share a name; the file is created exclusively
  // and the next millisecond's name taken instead, so an export never replaces another.
  const std::uint64_t now = files.now_unix_ms();
  for (int i = 0; i < kMaxNameAttempts; ++i) {
    const auto path = file_in(store.folder, timed_name("export-", now + i));
    auto file = files.create_new_file(path);
    if (!file) {
      if (file.error().kind == FileErrorKind::kAlreadyExists) {
        continue;
      }
      return failure(kOpenMessage);
    }
    if (auto written = write_and_flush(**file, *text); !written) {
      return std::unexpected(std::move(written.error()));
    }
    std::error_code error;
    std::filesystem::path full = path.is_absolute() ? path : std::filesystem::absolute(path, error);
    if (error) {
      full = path;
    }
    return platform::path_to_display_text(full);
  }
  return failure(kOpenMessage);
}

}  // namespace sayloom::store
