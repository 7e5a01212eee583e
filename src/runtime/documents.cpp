/*
 * Handles the requests that change the document directly: edits, restore and rule correction of
 * the current transcript, draft marks, history removal, export, next tasks and notes. Handlers
 * work on state.view.document in place and, apart from handle_correct's stored correction, refuse
 * before changing anything. Those that change the document end with save_and_publish. New history
 * entries, tasks and notes take ids from nextId only after every check has passed, so a refusal
 * leaves nextId alone. Draft keys in view.dirtyDrafts block deleting a task or note whose editor
 * still holds unsaved text.
 */
#include "runtime/documents.h"

#include <algorithm>
#include <utility>

#include "corvane/correction.h"
#include "corvane/guards.h"
#include "corvane/messages.h"
#include "corvane/result.h"
#include "corvane/validation.h"

namespace sayloom::runtime {

using corvane::refuse;

namespace {

// Re-wraps the error of a refused std::expected of any value type as a CommandResult, moving the
// message out unchanged.
template <typename Value>
CommandResult fail_with(std::expected<Value, std::string>& refused) {
  return std::unexpected(std::move(refused.error()));
}

}  // namespace

// Id 7 gives "task:7"; handle_delete_task looks up exactly this string.
std::string task_draft_key(std::uint64_t id) {
  return "task:" + std::to_string(id);
}

std::string note_draft_key(std::uint64_t id) {
  return "note:" + std::to_string(id);
}

bool has_draft(const protocol::StateSnapshot& view, std::string_view key) {
  return std::ranges::find(view.dirtyDrafts, key) != view.dirtyDrafts.end();
}

// The test is >=, so a list below kMaxTasks may grow by one to reach the limit, and a list at or
// above it is refused.
CommandResult check_task_room(const corvane::Document& document) {
  if (document.tasks.size() >= corvane::kMaxTasks) {
    return refuse(kTasksFullMessage);
  }
  return {};
}

std::expected<std::uint64_t, std::string> append_new_task(
    corvane::Document& document, std::string title, corvane::Transcript transcript,
    std::optional<std::uint8_t> slot, std::optional<std::uint64_t> binding_revision) {
  // Checked here too, so this function alone cannot pass the limit; nextId is untouched when it
  // refuses.
  if (auto room = check_task_room(document); !room) {
    return std::unexpected(std::move(room.error()));
  }
  // Post-increment: with nextId 50 the task gets id 50 and nextId becomes 51.
  const std::uint64_t id = document.nextId++;
  document.tasks.push_back(corvane::Task{
      .id = id,
      .title = std::move(title),
      .transcript = std::move(transcript),
      .slot = slot,
      .bindingRevision = binding_revision,
  });
  return id;
}

// --- Transcript edits, drafts and history ---------------------------------------------------

CommandResult handle_edit(RuntimeState& state, protocol::Edit request) {
  corvane::Document& document = state.view.document;
  // The limit comes before the revision test, so a full history is reported whatever else.
  if (document.history.size() >= kMaxHistoryForEdit) {
    return refuse(kHistoryFullMessage);
  }
  // save_edited_text checks the request's revision and the text length, and on success stores the
  // text and raises the revision.
  if (auto saved =
          corvane::save_edited_text(document.current, std::move(request.text), request.revision);
      !saved) {
    return saved;
  }
  // The entry is built after the save, so it records the new text and raised revision: an edit
  // sent at revision 4 leaves an entry holding revision 5.
  const std::uint64_t id = document.nextId++;
  document.history.push_back(corvane::HistoryEntry{
      .id = id,
      .createdAt = now_unix_ms(state),
      .transcript = document.current,
      .target = std::nullopt,
      .targetInfo = {},
      .status = std::string(kEditHistoryStatus),
  });
  return save_and_publish(state);
}

CommandResult handle_restore(RuntimeState& state) {
  corvane::Transcript& current = state.view.document.current;
  // The expected revision is the current one, so only the length of raw can refuse; the revision
  // rises even when edited already equals raw, and no history entry or id is taken.
  if (auto saved = corvane::save_edited_text(current, current.raw, current.revision); !saved) {
    return saved;
  }
  return save_and_publish(state);
}

CommandResult handle_correct(RuntimeState& state) {
  corvane::Document& document = state.view.document;
  corvane::Transcript& current = document.current;
  // The rules always run on raw, never on edited, whatever settings.correction says.
  std::string corrected = corvane::apply_correction_rules(current.raw, document.settings.rules);
  // Kept even when the length test below refuses the text, so the user can see what the rules
  // made of it.
  current.correction = corrected;
  if (auto saved = corvane::save_edited_text(current, std::move(corrected), current.revision);
      !saved) {
    return saved;
  }
  return save_and_publish(state);
}

CommandResult handle_draft(RuntimeState& state, protocol::Draft request) {
  // Counts bytes, not characters.
  if (request.key.size() > kMaxDraftKeyBytes) {
    return refuse(kDraftKeyTooLongMessage);
  }
  // Removing first keeps one entry per key and moves a re-marked key to the end; a clean mark only
  // removes it, and an absent key is a no-op. Nothing is saved.
  std::erase(state.view.dirtyDrafts, request.key);
  if (request.dirty) {
    state.view.dirtyDrafts.push_back(std::move(request.key));
  }
  return {};
}

CommandResult handle_delete_history(RuntimeState& state, protocol::DeleteHistory request) {
  // Removes every entry with the id, duplicates included; an unknown id removes nothing but still
  // saves.
  std::erase_if(state.view.document.history,
                [&](const corvane::HistoryEntry& entry) { return entry.id == request.id; });
  return save_and_publish(state);
}

CommandResult handle_clear_history(RuntimeState& state) {
  state.view.document.history.clear();
  return save_and_publish(state);
}

CommandResult handle_retry_save(RuntimeState& state) {
  return save_and_publish(state);
}

CommandResult handle_export(RuntimeState& state) {
  // Neither saves nor touches saveStatus; only the view message changes, to kExportDoneMessage
  // followed by the path.
  auto path = store::export_document(state.store, state.view.document);
  if (!path) {
    return fail_with(path);
  }
  state.view.message = std::string(kExportDoneMessage) + *path;
  return {};
}

CommandResult handle_snapshot(RuntimeState&) {
  return {};
}

// --- Next tasks and notes -------------------------------------------------------------------

CommandResult handle_save_task(RuntimeState& state, protocol::SaveTask request) {
  corvane::Document& document = state.view.document;
  // Order is title length, room for a task, then the slot, so a long title is reported even when
  // the list is full.
  if (auto length = corvane::validate_text_length(request.title); !length) {
    return length;
  }
  if (auto room = check_task_room(document); !room) {
    return room;
  }
  std::optional<std::uint64_t> binding_revision;
  // The slot number is turned into an index into slots, and the task copies that slot's
  // bindingRevision as it is now.
  if (request.slot) {
    auto index = corvane::validate_slot_number(*request.slot);
    if (!index) {
      return fail_with(index);
    }
    binding_revision = document.slots[*index].bindingRevision;
  }
  auto added = append_new_task(document, std::move(request.title), document.current, request.slot,
                               binding_revision);
  if (!added) {
    return fail_with(added);
  }
  return save_and_publish(state);
}

CommandResult handle_update_task(RuntimeState& state, protocol::UpdateTask request) {
  corvane::Document& document = state.view.document;
  if (auto length = corvane::validate_text_length(request.title); !length) {
    return length;
  }
  // The slot is checked before the task is looked up.
  std::optional<std::uint64_t> binding_revision;
  if (request.slot) {
    auto index = corvane::validate_slot_number(*request.slot);
    if (!index) {
      return fail_with(index);
    }
    // Read anew on every update, so keeping the same slot still refreshes the binding; no slot
    // clears both fields below.
    binding_revision = document.slots[*index].bindingRevision;
  }
  auto task = std::ranges::find(document.tasks, request.id, &corvane::Task::id);
  if (task == document.tasks.end()) {
    return refuse(kNoTaskMessage);
  }
  // Title, slot and binding are assigned only after the task's text passes its revision check, so
  // a stale request changes none of them.
  if (auto saved =
          corvane::save_edited_text(task->transcript, std::move(request.text), request.revision);
      !saved) {
    return saved;
  }
  task->title = std::move(request.title);
  task->slot = request.slot;
  task->bindingRevision = binding_revision;
  return save_and_publish(state);
}

CommandResult handle_move_task(RuntimeState& state, protocol::MoveTask request) {
  std::vector<corvane::Task>& tasks = state.view.document.tasks;
  // The lookup comes first, so an empty list is refused here and last below is never negative.
  auto task = std::ranges::find(tasks, request.id, &corvane::Task::id);
  if (task == tasks.end()) {
    return refuse(kNoTaskMessage);
  }
  // Only the direction counts: one place up or down, never past either end.
  const std::int64_t index = task - tasks.begin();
  // Sign without negation: 100 gives 1, INT32_MIN gives -1, 0 gives 0.
  const std::int64_t step = (request.offset > 0) - (request.offset < 0);
  const std::int64_t last = static_cast<std::int64_t>(tasks.size()) - 1;
  // Index 0 with step -1 gives clamp(-1, 0, last) = 0, so nothing swaps, yet the request still
  // saves.
  const std::int64_t target = std::clamp<std::int64_t>(index + step, 0, last);
  if (target != index) {
    std::swap(tasks[index], tasks[target]);
  }
  return save_and_publish(state);
}

CommandResult handle_delete_task(RuntimeState& state, protocol::DeleteTask request) {
  if (has_draft(state.view, task_draft_key(request.id))) {
    return refuse(kTaskBeingEditedMessage);
  }
  std::erase_if(state.view.document.tasks,
                [&](const corvane::Task& task) { return task.id == request.id; });
  return save_and_publish(state);
}

CommandResult handle_save_note(RuntimeState& state, protocol::SaveNote request) {
  corvane::Document& document = state.view.document;
  if (auto length = corvane::validate_text_length(request.body); !length) {
    return length;
  }
  if (auto length = corvane::validate_text_length(request.title); !length) {
    return length;
  }
  for (const std::uint8_t tag : request.tags) {
    if (auto index = corvane::validate_slot_number(tag); !index) {
      return fail_with(index);
    }
  }
  // Tags are sorted and deduplicated, {3, 1, 3} becoming {1, 3}; labels are stored as sent, order
  // and duplicates included.
  std::ranges::sort(request.tags);
  request.tags.erase(std::ranges::unique(request.tags).begin(), request.tags.end());

  if (request.id) {
    auto note = std::ranges::find(document.notes, *request.id, &corvane::Note::id);
    if (note == document.notes.end()) {
      return refuse(kNoNoteMessage);
    }
    // The revision must match exactly, and each successful save raises it by one, so repeating a
    // save with the same revision is a conflict.
    if (note->revision != request.revision) {
      return refuse(kNoteConflictMessage);
    }
    note->labels = std::move(request.labels);
    note->title = std::move(request.title);
    note->body = std::move(request.body);
    note->tags = std::move(request.tags);
    ++note->revision;
  } else {
    // Only a new note meets the limit; an existing one can still be saved when the list is full.
    if (document.notes.size() >= corvane::kMaxNotes) {
      return refuse(kNotesFullMessage);
    }
    // request.revision plays no part here; every new note starts at revision 1.
    const std::uint64_t id = document.nextId++;
    document.notes.push_back(corvane::Note{
        .labels = std::move(request.labels),
        .id = id,
        .title = std::move(request.title),
        .body = std::move(request.body),
        .tags = std::move(request.tags),
        .revision = 1,
    });
  }
  return save_and_publish(state);
}

CommandResult handle_delete_note(RuntimeState& state, protocol::DeleteNote request) {
  // Only this note's key guards it; a task key with the same number does not.
  if (has_draft(state.view, note_draft_key(request.id))) {
    return refuse(kNoteBeingEditedMessage);
  }
  std::erase_if(state.view.document.notes,
                [&](const corvane::Note& note) { return note.id == request.id; });
  return save_and_publish(state);
}

}  // namespace sayloom::runtime
