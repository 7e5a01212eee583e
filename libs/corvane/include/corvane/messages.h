/*
 * Fixed Korean user texts of the domain core, kept as string_view constants over string literals
 * with static storage, so they can be returned and shown without copying; each is a full sentence
 * naming the limit or setting the user has to check.
 */
#pragma once

#include <string_view>

namespace corvane {

// The user-facing messages of the domain core, shown unchanged by every caller.
inline constexpr std::string_view kSlotRangeMessage = "슬롯은 1~5 사이여야 합니다.";
// The 32,000 here is written with a thousands separator for the reader; it only states the limit
// and is never parsed.
inline constexpr std::string_view kTextLengthMessage = "텍스트는 32,000자 이하로 나누어 주세요.";
inline constexpr std::string_view kMicrophoneRangeMessage = "마이크 설정 범위를 확인하세요.";
inline constexpr std::string_view kProviderMessage = "허용 목록에 없는 전사 공급자입니다.";
// Asks for lowercase letters and digits only, giving koreacentral as the example region.
inline constexpr std::string_view kAzureRegionFormatMessage =
    "Azure 리전은 영문 소문자와 숫자로 입력하세요. 예: koreacentral";
inline constexpr std::string_view kAzureDisabledMessage =
    "Azure 음성 외부 전송을 설정에서 활성화하세요.";
inline constexpr std::string_view kAzureRegionMissingMessage = "Azure 리전을 입력하세요.";
inline constexpr std::string_view kGroqDisabledMessage =
    "Groq 음성 외부 전송을 설정에서 활성화하세요.";
inline constexpr std::string_view kDocumentFormatMessage =
    "지원하지 않는 저장 형식 또는 저장 한도입니다. 원본 파일을 보존했습니다.";
inline constexpr std::string_view kSlotFormatMessage = "슬롯 저장 형식을 확인하세요.";
inline constexpr std::string_view kStaleEditMessage =
    "내용이 변경되었습니다. 최신 내용을 확인한 후 다시 저장하세요.";
inline constexpr std::string_view kStaleTranscriptionMessage =
    "전사 중 편집한 내용을 보존했습니다. 결과는 별도 작업으로 보관합니다.";
// Asks the user to check first whether the earlier input arrived, and says nothing is typed again
// automatically.
inline constexpr std::string_view kDeliveryPendingMessage =
    "이전 입력의 반영 여부를 먼저 확인하세요. 자동 재입력하지 않습니다.";
inline constexpr std::string_view kBindingChangedMessage =
    "입력 대상이 바뀌었습니다. 다시 연결하세요.";

// The status a delivery starts with.
inline constexpr std::string_view kDeliveryOpenStatus = "확인 필요";

}  // namespace corvane
