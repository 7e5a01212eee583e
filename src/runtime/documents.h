#pragma once

// The requests that change the document by hand: the current transcript, drafts, the history,
// saving again and exporting, next tasks and notes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/document.h"
#include "protocol/command.h"
#include "runtime/publish.h"
#include "runtime/runtime_state.h"

namespace sayloom::runtime {

inline constexpr std::string_view kHistoryFullMessage =
    "이력 1,000개 한도입니다. 이력을 정리한 뒤 저장하세요.";
inline constexpr std::size_t kMaxHistoryForEdit = 1000;
inline constexpr std::size_t kMaxDraftKeyBytes = 80;
inline constexpr std::string_view kDraftKeyTooLongMessage = "편집 키가 너무 깁니다.";
inline constexpr std::string_view kEditHistoryStatus = "편집 저장";
inline constexpr std::string_view kExportDoneMessage = "내보내기 완료: ";
inline constexpr std::string_view kTasksFullMessage = "작업 보관 한도 2,000개입니다.";
inline constexpr std::string_view kNoTaskMessage = "작업이 없습니다.";
inline constexpr std::string_view kTaskBeingEditedMessage = "편집 중인 작업을 먼저 저장하세요.";
inline constexpr std::string_view kNoNoteMessage = "메모가 없습니다.";
inline constexpr std::string_view kNoteConflictMessage =
    "다른 곳에서 메모가 변경되었습니다. 편집 내용을 복사하고 다시 여세요.";
inline constexpr std::string_view kNotesFullMessage = "메모 보관 한도 5,000개입니다.";
inline constexpr std::string_view kNoteBeingEditedMessage = "편집 중인 메모를 먼저 저장하세요.";

// The draft keys of the editors of a task and of a note.
std::string task_draft_key(std::uint64_t id);
std::string note_draft_key(std::uint64_t id);
bool has_draft(const protocol::StateSnapshot& view, std::string_view key);

// Refuses with kTasksFullMessage once the document holds the most tasks a saved document may
// hold. Every path that adds a task asks this first, so no path can make the document unsavable.
CommandResult check_task_room(const corvane::Document& document);
// Appends a new task at the end with its id from nextId, after check_task_room; returns the id.
std::expected<std::uint64_t, std::string> append_new_task(
    corvane::Document& document, std::string title, corvane::Transcript transcript,
    std::optional<std::uint8_t> slot, std::optional<std::uint64_t> binding_revision);

// Transcript edits, drafts and history.
CommandResult handle_edit(RuntimeState& state, protocol::Edit request);
CommandResult handle_restore(RuntimeState& state);
CommandResult handle_correct(RuntimeState& state);
CommandResult handle_draft(RuntimeState& state, protocol::Draft request);
CommandResult handle_delete_history(RuntimeState& state, protocol::DeleteHistory request);
CommandResult handle_clear_history(RuntimeState& state);
CommandResult handle_retry_save(RuntimeState& state);
CommandResult handle_export(RuntimeState& state);
CommandResult handle_snapshot(RuntimeState& state);

// Next tasks and notes.
CommandResult handle_save_task(RuntimeState& state, protocol::SaveTask request);
CommandResult handle_update_task(RuntimeState& state, protocol::UpdateTask request);
CommandResult handle_move_task(RuntimeState& state, protocol::MoveTask request);
CommandResult handle_delete_task(RuntimeState& state, protocol::DeleteTask request);
CommandResult handle_save_note(RuntimeState& state, protocol::SaveNote request);
CommandResult handle_delete_note(RuntimeState& state, protocol::DeleteNote request);

}  // namespace sayloom::runtime
