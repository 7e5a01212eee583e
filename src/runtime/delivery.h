#pragma once

// Delivery of a text into a registered field or into the field focused when a widget
// recording began, the acknowledgement of a delivery whose outcome is unclear, and the
// automatic delivery that ends a widget recording.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/slot.h"
#include "corvane/transcript.h"
#include "protocol/command.h"
#include "runtime/clock.h"
#include "runtime/recording.h"

namespace sayloom::runtime {

struct RuntimeState;

// The last `deliver` that passed its checks, to ignore an identical one arriving again at once.
// Never saved. Runtime worker thread only.
struct LastDelivery {
  std::optional<std::uint64_t> taskId;
  std::uint64_t revision = 0;
  std::uint64_t bindingRevision = 0;
  std::uint8_t slot = 0;
  MonotonicInstant acceptedAt;
};

inline constexpr std::string_view kDeliverWhileRecordingMessage =
    "녹음을 중지하고 전사를 확인한 뒤 입력하세요.";
inline constexpr std::string_view kDeliverDraftMessage = "편집 중인 내용을 먼저 저장하세요.";
inline constexpr std::string_view kDeliverOvertakenMessage =
    "대기 중 취소되거나 대상이 변경된 요청입니다.";
inline constexpr std::string_view kDeliverNoTaskMessage = "작업을 찾지 못했습니다.";
inline constexpr std::string_view kDeliverTaskRebindMessage =
    "작업을 배정한 뒤 대상이 바뀌었습니다. 작업을 다시 저장해 배정을 확인하세요.";
inline constexpr std::string_view kDeliverTextChangedMessage =
    "입력할 내용이 변경되었습니다. 최신 내용을 확인하세요.";
inline constexpr std::string_view kDeliverEmptyMessage = "입력할 내용이 없습니다.";
inline constexpr std::string_view kDeliverRepeatMessage = "같은 입력의 연속 요청을 무시했습니다.";
inline constexpr std::string_view kDeliverHistoryFullMessage =
    "이력 1,000개 한도입니다. 이력을 정리한 뒤 입력하세요.";
inline constexpr std::string_view kAcknowledgedMessage =
    "입력 확인을 마쳤습니다. 다시 입력은 별도 요청으로 실행됩니다.";

// History entry statuses of a delivery into a slot.
inline constexpr std::string_view kSlotDeliveryStarted = "전송 시작 · 결과 확인 필요";
inline constexpr std::string_view kSlotDeliveryAccepted = "키 전송 접수 완료 · 실제 반영 미검증";
inline constexpr std::string_view kSlotDeliveryMaybeSent = "일부 전송 가능 · 확인 필요";
inline constexpr std::string_view kSlotDeliveryHeld = "전송 전 보류";

// History entry statuses of a delivery into the current input field.
inline constexpr std::string_view kFieldDeliveryStarted = "현재 입력칸 · 전송 시작";
inline constexpr std::string_view kFieldDeliveryAccepted =
    "현재 입력칸 · 키 전송 접수 완료 · 반영 미검증";
inline constexpr std::string_view kFieldDeliveryHeldPrefix = "입력 보류: ";
inline constexpr std::string_view kFieldDeliveryOpenStatus = "현재 입력칸 · 확인 필요";

// Slot statuses after a delivery attempt.
inline constexpr std::string_view kDeliveredReason =
    "입력 직전 대상·포커스 확인 및 전체 키 전송 접수 완료. 텍스트 반영은 별도로 확인하세요.";
inline constexpr std::string_view kDeliveredScope = "입력 대상 확인 · 텍스트 반영 미검증";
inline constexpr std::string_view kMaybeSentReason =
    "일부 키가 전달되었을 수 있습니다. 대상에서 실제 내용을 확인하세요.";
inline constexpr std::string_view kMaybeSentScope = "키 전송 결과 불명확";
inline constexpr std::string_view kHeldScope = "키 전송 전 보류 · 다시 시도 가능";

// The current input field.
inline constexpr std::string_view kNoCurrentFieldMessage = "현재 입력칸 정보가 없습니다.";
inline constexpr std::string_view kEmptyTranscriptionMessage = "전사 결과가 비어 있습니다.";
inline constexpr std::string_view kFieldHistoryFullMessage =
    "이력을 정리하세요. 전사는 보존했습니다.";
inline constexpr std::string_view kFieldDeliveryPendingMessage =
    "이전 입력 결과를 먼저 확인하세요.";

// The automatic delivery at the end of a widget recording.
inline constexpr std::string_view kAutoHeldEditedMessage =
    "편집 내용이 변경되어 자동 입력을 보류했습니다. 다음 작업에 보관했습니다.";
inline constexpr std::string_view kAutoHeldChangedMessage =
    "취소되거나 입력 대상이 변경되어 자동 입력을 보류했습니다.";
inline constexpr std::string_view kDeliveringStatus = "입력 중";
inline constexpr std::string_view kAutoHeldWidgetStatus = "입력 보류 · 작업 창 확인";
inline constexpr std::string_view kAutoSentWidgetStatus = "전송됨 · Enter 없음";

// Whether `text` is empty or holds only Unicode white space (the White_Space property).
bool is_blank_text(std::string_view text);

// The message after a successful delivery into `slot`.
std::string delivered_message(std::uint8_t slot);

// Whether a `deliver` of these fields repeats `last`: the same slot, task, text revision and
// binding revision, less than two seconds after it (or at a monotonic `now` before it).
bool is_repeated_delivery(std::uint8_t slot, std::optional<std::uint64_t> task_id,
                          std::uint64_t revision, std::uint64_t binding_revision,
                          const LastDelivery& last, MonotonicInstant now);

corvane::Transcript clone_transcript(const corvane::Transcript& transcript);
corvane::Slot clone_slot(const corvane::Slot& slot);

// Types the current text or a task's text into slot 1 to 5.
std::expected<void, std::string> handle_deliver(RuntimeState& state, protocol::Deliver request,
                                                std::uint64_t generation);
// Closes the pending delivery, whatever it held.
std::expected<void, std::string> handle_acknowledge(RuntimeState& state);

// Types the current text into the field held by `currentFieldEngine` (slot 0).
std::expected<void, std::string> auto_deliver(RuntimeState& state, std::uint64_t generation);

// The automatic delivery of a widget recording's result, after the result handler applied and
// saved it. `can_apply` says whether the current text was unchanged (and no unsaved edit of it
// was announced) when the result arrived. Delivers, or holds back, sets `activity`,
// `widgetStatus` and `message` from the outcome and releases `currentFieldEngine`. Does not
// publish at its end; the result handler does.
void run_automatic_delivery(RuntimeState& state, const AutoDelivery& delivery, bool can_apply);

}  // namespace sayloom::runtime
