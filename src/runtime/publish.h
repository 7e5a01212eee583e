#pragma once

// Publication of the view and the small routines every handler uses.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "protocol/state_snapshot.h"
#include "runtime/runtime_state.h"

namespace sayloom::runtime {

// Success or the one message of a handler.
using CommandResult = std::expected<void, std::string>;

inline constexpr std::string_view kSaveStatusSaving = "저장 중";
inline constexpr std::string_view kSaveStatusSaved = "저장됨";
inline constexpr std::string_view kNoInputTargetsMessage =
    "Windows 입력 대상을 초기화하지 못했습니다. 앱을 다시 실행하세요.";

// Copies the microphone test into the view, raises `sequence`, makes the one copy and the one
// JSON text of this publication, stores them in the Bridge and emits "state" to every window.
void publish_state(RuntimeState& state);

// "저장 중" and a publication, then the save: "저장됨", or the save's message as the new save
// status and as the error. Does not publish after the save.
CommandResult save_and_publish(RuntimeState& state);

// A status stamped with the runtime's system clock.
protocol::Health make_status(const RuntimeState& state, std::string_view color,
                             std::string_view reason, std::string_view scope);
std::uint64_t now_unix_ms(const RuntimeState& state);

std::string provider_label(std::string_view model);
bool is_cloud_model(std::string_view model);

// The slot target table, or kNoInputTargetsMessage.
std::expected<TargetTable*, std::string> input_targets(RuntimeState& state);

protocol::StateSnapshot clone_state_snapshot(const protocol::StateSnapshot& snapshot);
protocol::MicTestSnapshot clone_mic_test_view(const protocol::MicTestSnapshot& test);

// Whether the shell reports the window visible; a missing window or a failed query is not.
bool main_window_visible(platform::WebShell& app, std::string_view label);

enum class WindowErrorKind { kStateQuery, kAlwaysOnTop };
// "창 상태 확인 실패: {}" or "항상 위 변경 실패: {}" with the shell's text.
std::string window_error_text(WindowErrorKind kind, std::string_view shell_error);

}  // namespace sayloom::runtime
