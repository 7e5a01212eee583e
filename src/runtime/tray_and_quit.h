#pragma once

// What the user does outside the page: the tray menu with its guarded quit, a second start of
// the program and the main window's events; and the `alwaysOnTop` request, the one request that
// acts on the main window's stacking.
//
// The callbacks run on the shell's UI thread and never touch the runtime state: they read the
// published view, act on the main window where needed and queue requests without waiting.

#include <memory>
#include <optional>
#include <string_view>

#include "platform/single_instance.h"
#include "platform/web_shell.h"
#include "protocol/command.h"
#include "protocol/state_snapshot.h"
#include "runtime/publish.h"
#include "runtime/runtime_state.h"
#include "runtime/setup.h"

namespace sayloom::runtime {

inline constexpr std::string_view kQuitRefusedNotice =
    "진행 중인 작업을 끝내고 편집 내용을 저장한 뒤 종료하세요.";
inline constexpr std::string_view kQuitSaveFailedNotice =
    "위젯 위치를 저장하지 못했습니다. 다시 종료하세요.";
inline constexpr std::string_view kMainWindowMissingMessage = "작업 창을 찾지 못했습니다.";
inline constexpr std::string_view kMaximizedOnTopMessage =
    "최대화 상태에서는 항상 위를 사용할 수 없습니다. 창 크기를 복원한 뒤 켜세요.";

// Why the export at quit failed when the worker did not answer it in time.
inline constexpr std::string_view kQuitExportNoAnswerMessage =
    "작업 워커가 제시간에 응답하지 않았습니다.";

// The notice of a quit refused because the export that was to keep this run's changes (on a
// store that refuses saves) failed with `error`; it names the page's export command.
std::string quit_export_failed_notice(std::string_view error);

// The request a tray item queues; none for "quit", which runs the quit guard instead. Any other
// id shows the main window.
std::optional<protocol::Command> tray_item_command(std::string_view item_id, bool widget_mode);

enum class QuitDecision {
  kRefused,
  kAllowed,
  // The store refuses every save for this run (the user has been told to export), so the
  // widget position cannot be saved and is not tried; quitting must still be possible, after
  // an export of what this run changed.
  kAllowedWithoutSave,
};

// The quit guard on the published view: idle, saved (or a new workspace), no editor with unsaved
// text and no download running.
QuitDecision quit_decision(const protocol::StateSnapshot& published);

// The tray menu's handler. UI thread.
void on_tray_menu_event(const std::shared_ptr<AppContext>& context, std::string_view item_id);

// The quit thread: saves the widget position through the runtime and ends the program with
// code 0; a failed save leaves the program running with a notice. With `save_position` false
// (a store that refuses saves) it exports the document instead when this run changed it; a
// failed export, or one the worker does not answer within the context's limit, refuses the quit
// with a notice, unless an earlier quit was refused with the document as it is once the export
// has been answered.
void quit_after_save(const std::shared_ptr<AppContext>& context, bool save_position);

// A second start of the program: the main window comes back, widget mode ends. UI thread.
void on_second_instance(AppContext& context, const platform::SecondStart& start);

// Events of the main window (others are ignored): maximising switches always-on-top off,
// closing hides the window, and closing or losing the focus ends a shortcut capture. UI thread.
void on_main_window_event(AppContext& context, std::string_view label,
                          platform::WindowEvent& event);

CommandResult handle_always_on_top(RuntimeState& state, protocol::AlwaysOnTop request);

}  // namespace sayloom::runtime
