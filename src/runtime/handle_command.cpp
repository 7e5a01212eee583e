/*
 * Routes each runtime request to the handler for its kind. The protocol::Command variant arrives
 * by value and is visited once with an Overloaded set that holds one lambda per alternative. The
 * chosen handler's CommandResult is returned unchanged. Handlers that keep parts of a request get
 * it by std::move and the others get a reference. Only six kinds (Capture, CheckTarget, Deliver,
 * WidgetRecord, Record and RecordNote) also receive the request's generation, and every handler
 * works on the same RuntimeState.
 */
#include "runtime/handle_command.h"

#include <string>
#include <utility>
#include <variant>

#include "runtime/delivery.h"
#include "runtime/documents.h"
#include "runtime/mic_test_commands.h"
#include "runtime/models_and_keys.h"
#include "runtime/overloaded.h"
#include "runtime/recording.h"
#include "runtime/settings_and_shortcuts.h"
#include "runtime/targets.h"
#include "runtime/tray_and_quit.h"
#include "runtime/widget.h"

namespace sayloom::runtime {

// `command` is taken by value, so the lambdas below may move its held alternative out without
// touching the caller's copy; the moved-from variant is simply dropped when this returns.
CommandResult handle_command(RuntimeState& state, protocol::Command command,
                             std::uint64_t generation) {
  using namespace protocol;
  // Short alias so each case stays a single call; every lambda captures it by reference, so each
  // handler changes the caller's RuntimeState directly, not a copy.
  auto& s = state;
  // std::visit needs a case that accepts every alternative of Command. Adding an alternative
  // without a case here, or giving two cases that match one type equally well, stops the build
  // instead of failing at run time. The grouping by area is only for reading, because the order of
  // the cases has no effect on which one runs. Each lambda takes a non-const reference to the held
  // value, which is what lets std::move hand it over to the handler.
  return std::visit(Overloaded{
                        // Transcript edits, drafts and history.
                        [&](DeleteHistory& op) { return handle_delete_history(s, std::move(op)); },
                        [&](ClearHistory&) { return handle_clear_history(s); },
                        [&](Snapshot&) { return handle_snapshot(s); },
                        [&](Draft& op) { return handle_draft(s, std::move(op)); },
                        [&](Edit& op) { return handle_edit(s, std::move(op)); },
                        [&](Restore&) { return handle_restore(s); },
                        [&](Correct&) { return handle_correct(s); },
                        [&](RetrySave&) { return handle_retry_save(s); },
                        [&](Export&) { return handle_export(s); },
                        // Next tasks and notes.
                        [&](SaveTask& op) { return handle_save_task(s, std::move(op)); },
                        [&](UpdateTask& op) { return handle_update_task(s, std::move(op)); },
                        [&](MoveTask& op) { return handle_move_task(s, std::move(op)); },
                        [&](DeleteTask& op) { return handle_delete_task(s, std::move(op)); },
                        [&](SaveNote& op) { return handle_save_note(s, std::move(op)); },
                        [&](DeleteNote& op) { return handle_delete_note(s, std::move(op)); },
                        // Input targets and delivery.
                        [&](Capture& op) { return handle_capture(s, op, generation); },
                        [&](GuidedCapture& op) { return handle_guided_capture(s, op); },
                        [&](Unbind& op) { return handle_unbind(s, op); },
                        [&](CheckTarget& op) { return handle_check_target(s, op, generation); },
                        [&](Deliver& op) { return handle_deliver(s, std::move(op), generation); },
                        [&](Acknowledge&) { return handle_acknowledge(s); },
                        // The widget window.
                        [&](Widget& op) { return handle_widget(s, op); },
                        [&](WidgetCollapse& op) { return handle_widget_collapse(s, op); },
                        [&](SaveWidgetPosition&) { return handle_save_widget_position(s); },
                        [&](WidgetTarget& op) { return handle_widget_target(s, op); },
                        [&](WidgetRecord&) { return handle_widget_record(s, generation); },
                        [&](Show&) { return handle_show(s); },

                        // Recording.
                        [&](Record& op) { return handle_record(s, op, generation); },
                        [&](RecordNote& op) { return handle_record_note(s, op, generation); },
                        [&](Stop&) { return handle_stop(s); },
                        [&](Cancel&) { return handle_cancel(s); },
                        [&](TranscribePartial&) { return handle_transcribe_partial(s); },
                        // Models and API keys.
                        [&](DeleteModel& op) { return handle_delete_model(s, op); },
                        [&](Download& op) { return handle_download(s, op); },
                        [&](SaveCredential& op) { return handle_save_credential(s, op); },
                        [&](DeleteCredential& op) { return handle_delete_credential(s, op); },

                        // The microphone test.
                        [&](MicStart& op) { return handle_mic_start(s, std::move(op)); },
                        [&](MicEnd& op) { return handle_mic_end(s, op); },
                        [&](MicPlay& op) { return handle_mic_play(s, op); },
                        [&](MicStop& op) { return handle_mic_stop(s, op); },
                        [&](MicClear& op) { return handle_mic_clear(s, op); },

                        // Settings, shortcuts and the main window.
                        [&](protocol::Settings& op) { return handle_settings(s, std::move(op)); },
                        [&](ResetShortcuts&) { return handle_reset_shortcuts(s); },
                        [&](ShortcutCapture& op) { return handle_shortcut_capture(s, op); },
                        [&](AlwaysOnTop& op) { return handle_always_on_top(s, op); },
                    },
                    command);
}

}  // namespace sayloom::runtime
