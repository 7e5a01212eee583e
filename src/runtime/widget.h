#pragma once

// The widget window "recording": widget mode, collapsing and expanding it on its monitor's work
// area, its target, the recording that ends with an automatic delivery, and the way back to the
// main window.

#include <cstdint>
#include <optional>
#include <string_view>

#include "corvane/document.h"
#include "platform/web_shell.h"
#include "protocol/command.h"
#include "runtime/publish.h"
#include "runtime/runtime_state.h"
#include "runtime/window_labels.h"

namespace sayloom::runtime {

inline constexpr platform::LogicalSize kWidgetExpandedSize{380, 180};
inline constexpr platform::LogicalSize kWidgetCollapsedSize{300, 36};
// The collapsed bar keeps this many logical units from the work area's bottom-right corner.
inline constexpr double kWidgetCollapsedMargin = 12;

inline constexpr std::string_view kWidgetMissingMessage = "위젯 창을 찾지 못했습니다.";
inline constexpr std::string_view kNoMonitorMessage = "모니터를 찾지 못했습니다.";
inline constexpr std::string_view kWidgetModeBusyMessage =
    "녹음·전사를 마친 뒤 창 모드를 바꾸세요.";
inline constexpr std::string_view kWidgetTargetBusyMessage =
    "녹음·전사 중에는 대상을 바꿀 수 없습니다.";
inline constexpr std::string_view kWidgetSlotUnboundMessage = "등록된 슬롯을 선택하세요.";
inline constexpr std::string_view kWidgetTranscribingMessage = "진행 중인 전사를 기다려 주세요.";
inline constexpr std::string_view kWidgetDeliveryPendingMessage =
    "작업 창에서 이전 입력 결과를 확인하세요.";
inline constexpr std::string_view kWidgetDraftMessage = "작업 창의 편집 내용을 먼저 저장하세요.";
inline constexpr std::string_view kWidgetIdleStatus = "대기";
inline constexpr std::string_view kWidgetRecordingStatus = "녹음 중";

// `value` as a signed 32-bit integer: the fraction cut off, saturated at the limits, 0 for a
// value that is not a number.
std::int32_t truncate_to_i32(double value);

// Where the widget window goes and how large it is.
struct WidgetPlacement {
  platform::LogicalSize size;
  platform::PhysicalPosition position;
  friend bool operator==(const WidgetPlacement&, const WidgetPlacement&) = default;
};

// The widget's size and position on a monitor with this work area (physical pixels) and scale:
// collapsed at the work area's bottom-right corner inside a margin; expanded at the saved
// position, or else flush with the bottom-right corner.
WidgetPlacement widget_placement(bool collapsed, const platform::PhysicalRect& work_area,
                                 double scale, std::optional<corvane::Position> saved);

// Shows the widget window when forced or in widget mode, hides it otherwise. Errors are
// dropped; a missing window (or shell) is left alone.
void show_widget_window(bool widget_mode, platform::WebShell* app, bool force);

// Collapses or expands the widget window on the monitor it is on. Collapsing first saves the
// expanded position; a refused move puts the window back.
CommandResult update_widget_window(RuntimeState& state, bool collapsed);

CommandResult handle_widget(RuntimeState& state, protocol::Widget request);
CommandResult handle_widget_collapse(RuntimeState& state, protocol::WidgetCollapse request);
CommandResult handle_save_widget_position(RuntimeState& state);
CommandResult handle_widget_target(RuntimeState& state, protocol::WidgetTarget request);
// Starts a recording whose result is typed into the widget's target, or stops the one running.
CommandResult handle_widget_record(RuntimeState& state, std::uint64_t generation);
CommandResult handle_show(RuntimeState& state);

}  // namespace sayloom::runtime
