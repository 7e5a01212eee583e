#pragma once

// The input-target side of the runtime: the slots' live bindings and their statuses, and the
// requests that bind, forget and check a slot's field.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "corvane/slot.h"
#include "protocol/command.h"
#include "protocol/state_snapshot.h"
#include "runtime/publish.h"
#include "runtime/runtime_state.h"

namespace sayloom::runtime {

inline constexpr std::string_view kCaptureOvertakenMessage =
    "대상 등록 요청이 취소되거나 변경되었습니다.";
inline constexpr std::string_view kGuidedCaptureHereMessage = "안내 등록은 작업 창에서 시작하세요.";
inline constexpr std::string_view kCheckOvertakenMessage =
    "대상 확인 중 요청이 취소되거나 등록이 변경되었습니다.";

inline constexpr std::string_view kCapturedScope =
    "UIA 입력 요소 존재·편집 가능 확인; AI 서비스 연결은 확인하지 않음";
inline constexpr std::string_view kCaptureRefusedScope = "대상 등록";
inline constexpr std::string_view kUnboundReason = "미등록";
inline constexpr std::string_view kUnboundScope = "입력 대상";
inline constexpr std::string_view kCheckedScope = "저장 대상 재검증 · 실제 입력 직전 포커스 재확인";
inline constexpr std::string_view kCheckFailedScope = "저장한 입력칸 재연결 필요";

// One gray "register a field" status per slot, stamped `now_ms`: the statuses before any
// target has been checked in this run.
std::vector<protocol::Health> initial_target_statuses(std::size_t count, std::uint64_t now_ms);

// An independent copy, member for member; nothing is normalised.
corvane::TargetLocator clone_target_locator(const corvane::TargetLocator& locator);

// Binds the slot to the field focused now, keeps its locator and saves.
CommandResult handle_capture(RuntimeState& state, protocol::Capture request,
                             std::uint64_t generation);
// The guided registration runs in the page command itself; here it is always refused.
CommandResult handle_guided_capture(RuntimeState& state, protocol::GuidedCapture request);
// Forgets the slot's field and saves.
CommandResult handle_unbind(RuntimeState& state, protocol::Unbind request);
// Tests the slot's field, finding it again from the saved locator when the test fails, and
// reports the outcome in the slot's status. Never saves.
CommandResult handle_check_target(RuntimeState& state, protocol::CheckTarget request,
                                  std::uint64_t generation);

}  // namespace sayloom::runtime
