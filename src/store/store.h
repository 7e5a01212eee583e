#pragma once

#include <corvane/document.h>
#include <corvane/result.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace sayloom::store {

// The largest state or export file written or read; a file of exactly this size is accepted.
inline constexpr std::uint64_t kMaxFileBytes = 67'108'864;
// The store folder holds the user's dictations: only the user may enter it.
inline constexpr std::uint32_t kFolderMode = 0700;

inline constexpr std::string_view kStateFileName = "state.json";
inline constexpr std::string_view kBackupFileName = "state.backup.json";
inline constexpr std::string_view kStateTempName = "state.tmp";
inline constexpr std::string_view kBackupTempName = "backup.tmp";

// Status texts of open_store.
inline constexpr std::string_view kStatusNewWorkspace = "새 작업 공간";
inline constexpr std::string_view kStatusSaved = "저장됨";
inline constexpr std::string_view kStatusRecovered =
    "마지막 정상본에서 복구했습니다. 내용을 확인하고 다시 저장하세요.";
inline constexpr std::string_view kStatusBlocked =
    "저장 파일을 복구하지 못했습니다. 기존 파일은 보존되며 덮어쓰기가 차단됩니다. 새 내용은 "
    "내보내세요.";

// Failure messages.
inline constexpr std::string_view kSaveBlockedMessage =
    "기존 저장 파일을 보존하기 위해 저장을 차단했습니다. 내보내기를 사용하세요.";
inline constexpr std::string_view kFolderMessage = "저장 폴더를 만들 수 없습니다.";
inline constexpr std::string_view kDamagedCopyMessage = "손상된 원본을 보존하지 못했습니다.";
inline constexpr std::string_view kBackupCopyMessage = "마지막 정상본을 복사하지 못했습니다.";
inline constexpr std::string_view kBackupSyncMessage = "백업 동기화 실패";
inline constexpr std::string_view kSerializeMessage = "저장 형식 변환 실패";
inline constexpr std::string_view kTooLargeMessage =
    "저장 용량 64MiB를 초과했습니다. 이력을 정리하거나 내보내세요. 기존 파일은 유지됩니다.";
inline constexpr std::string_view kOpenMessage = "저장 파일을 열지 못했습니다.";
inline constexpr std::string_view kWriteMessage =
    "저장하지 못했습니다. 메모리의 내용은 유지됩니다. 다시 저장하거나 내보내세요.";
inline constexpr std::string_view kReplaceMessage =
    "파일 교체에 실패했습니다. 다른 프로그램의 잠금과 디스크 여유를 확인하세요.";
inline constexpr std::string_view kExportFolderMessage = "내보내기 폴더 생성 실패";

// The store's handle, made once by open_store and kept for the whole run. Owned by the thread
// that owns the document: start-up, then the runtime worker thread.
struct DocumentStore {
  // The file service; not owned, and outlives the store.
  platform::FileSystem* files = nullptr;
  std::filesystem::path folder;
  // A state file existed at start but neither it nor its backup could be read. Saving would
  // overwrite the user's only copy, so it stays refused for the whole run; export still works.
  bool blocked = false;
};

struct OpenedStore {
  DocumentStore store;
  corvane::Document document;
  // The save status to show first.
  std::string status;
};

// Opens the store in `folder`, recovering from the backup when the state file cannot be read.
// Never fails and never writes.
OpenedStore open_store(platform::FileSystem& files, std::filesystem::path folder);

// Saves `document` as the state file, keeping the previous readable state file as the backup
// and an unreadable one as a damaged copy. Success, or one message for the user.
corvane::Status save_document(const DocumentStore& store, const corvane::Document& document);

// Writes `document` to a new "export-<ms>.json" in the store folder, even when saving is
// blocked, and returns the file's full path as text.
corvane::Result<std::string> export_document(const DocumentStore& store,
                                             const corvane::Document& document);

// The valid document in a state file, or nothing when the file cannot be read, is larger than
// the limit, is not one JSON document or fails validation.
std::optional<corvane::Document> read_json_file(platform::FileSystem& files,
                                                const std::filesystem::path& path);

// Writes the document's pretty JSON to `path` (created or truncated) and flushes it to disk.
corvane::Status write_json_file(platform::FileSystem& files, const std::filesystem::path& path,
                                const corvane::Document& document);

// Moves `new_file` over `target` in one durable step; a failure leaves both as they were.
corvane::Status replace_file(platform::FileSystem& files, const std::filesystem::path& new_file,
                             const std::filesystem::path& target);

}  // namespace sayloom::store
