#pragma once

#include <string_view>

// The user-facing messages of the input-target engine, exactly as the user sees them.
namespace sayloom::target::messages {

// Start-up of the accessibility layer.
inline constexpr std::string_view kAccessibilityInitFailed = "Windows 접근성 초기화 실패";
inline constexpr std::string_view kAutomationInitFailed = "UI Automation 초기화 실패";

// Slot statuses before any target has been verified.
inline constexpr std::string_view kInitialStatusColor = "gray";
inline constexpr std::string_view kInitialStatusReason =
    "입력칸을 등록하세요. 재시작 후에는 재등록이 필요합니다.";
inline constexpr std::string_view kInitialStatusScope = "실행 중 UIA 대상";

// The editable-field test.
inline constexpr std::string_view kElementCheckFailed = "대상 확인 실패";
inline constexpr std::string_view kPasswordField = "비밀번호 입력칸은 등록할 수 없습니다.";
inline constexpr std::string_view kNotKeyboardTarget = "키보드 입력이 가능한 대상이 아닙니다.";
inline constexpr std::string_view kKindUnreadable = "입력칸 종류 확인 실패";
inline constexpr std::string_view kEditableUnreadable = "편집 가능 여부 확인 실패";
inline constexpr std::string_view kReadOnlyField = "읽기 전용 입력칸입니다.";
inline constexpr std::string_view kNotEditableField =
    "편집 가능한 입력칸으로 확인되지 않았습니다. 복사를 사용하세요.";

// The check before use.
inline constexpr std::string_view kNoBinding = "등록된 대상이 없습니다. 입력칸을 다시 등록하세요.";
inline constexpr std::string_view kWindowClosed = "등록한 창이 닫혔습니다. 다시 등록하세요.";
inline constexpr std::string_view kProcessChanged =
    "대상 프로세스가 변경되었습니다. 다시 등록하세요.";
inline constexpr std::string_view kFieldGone = "입력칸이 사라졌습니다. 다시 등록하세요.";

// Executable paths.
inline constexpr std::string_view kProgramPathAccess = "프로그램 경로 접근 실패";
inline constexpr std::string_view kProgramPathQuery = "프로그램 경로 확인 실패";

// Registration.
inline constexpr std::string_view kNoForegroundWindow =
    "전경 창을 확인할 수 없습니다. Windows 잠금을 해제하고 대상 입력칸을 직접 클릭하세요.";
inline constexpr std::string_view kOwnWindow =
    "등록할 앱의 입력칸을 클릭한 뒤 등록 단축키를 누르세요.";
inline constexpr std::string_view kFocusUnreadable = "포커스된 입력칸을 읽지 못했습니다.";
inline constexpr std::string_view kTargetProcessUnreadable = "대상 프로세스 확인 실패";
inline constexpr std::string_view kProcessMismatch =
    "창과 입력칸의 프로세스가 다릅니다. 직접 클릭 후 재등록하세요.";
inline constexpr std::string_view kFocusRecheckFailed = "등록 직전 포커스를 확인하지 못했습니다.";
inline constexpr std::string_view kRegistrationOvertaken =
    "등록 중 대상이 바뀌었거나 요청이 취소·시간 초과되었습니다. 다시 등록하세요.";
inline constexpr std::string_view kRegistrationCompareFailed = "등록 대상 비교 실패";
inline constexpr std::string_view kIdUnreadable = "입력 요소 ID 확인 실패";
inline constexpr std::string_view kNameUnreadable = "입력 요소 이름 확인 실패";
inline constexpr std::string_view kClassUnreadable = "입력 요소 클래스 확인 실패";
inline constexpr std::string_view kKindUnreadableForLocator = "입력 요소 종류 확인 실패";

// Texts that a registration builds.
inline constexpr std::string_view kUnnamedFieldInLabel = "입력칸";
inline constexpr std::string_view kUnnamedFieldInDescription = "이름 없는 입력칸";
inline constexpr std::string_view kRectangleUnreadable = "입력 영역 좌표 확인 불가";
inline constexpr std::string_view kProgramNameUnreadable = "프로그램 파일명 확인 불가";

// Finding a registered field again.
inline constexpr std::string_view kDesktopUnreadable = "바탕 화면 접근성 확인 실패";
inline constexpr std::string_view kSearchInitFailed = "대상 검색 초기화 실패";
inline constexpr std::string_view kWindowListUnreadable = "창 목록 확인 실패";
inline constexpr std::string_view kWindowInfoUnreadable = "창 정보 확인 실패";
inline constexpr std::string_view kProcessUnreadable = "프로세스 확인 실패";
inline constexpr std::string_view kProgramWindowNotFound =
    "저장한 프로그램 창을 찾지 못했습니다. 앱을 열고 다시 확인하거나 재등록하세요.";
inline constexpr std::string_view kSeveralProgramWindows =
    "같은 프로그램·창 제목이 여러 개입니다. 입력칸을 다시 등록하세요.";
inline constexpr std::string_view kWindowHandleUnreadable = "창 핸들 확인 실패";
inline constexpr std::string_view kElementSearchFailed = "입력 요소 검색 실패";
inline constexpr std::string_view kSearchLimit =
    "대상 검색 한도를 초과했습니다. 입력칸을 다시 등록하세요.";
inline constexpr std::string_view kSearchTimeout =
    "입력 요소 검색 시간이 초과되었습니다. 다시 등록하세요.";
inline constexpr std::string_view kSeveralElements =
    "같은 입력 요소가 여러 개입니다. 임의 연결하지 않았습니다. 다시 등록하세요.";
inline constexpr std::string_view kFieldNotFound =
    "저장한 입력칸을 찾지 못했습니다. 해당 화면을 열고 다시 확인하거나 재등록하세요.";

// Typing.
inline constexpr std::string_view kNothingToType = "입력할 내용이 없습니다.";
inline constexpr std::string_view kNulCharacter = "널 문자가 포함된 내용은 입력할 수 없습니다.";
inline constexpr std::string_view kModifierHeld =
    "단축키를 놓은 후 다시 입력하세요. 입력 요청을 취소했습니다.";
inline constexpr std::string_view kFocusRestoreFailed =
    "입력칸 포커스를 복원하지 못했습니다. 대상에서 직접 클릭하세요.";
inline constexpr std::string_view kFocusCheckFailed = "실제 포커스를 확인하지 못했습니다.";
inline constexpr std::string_view kFocusElsewhere =
    "실제 포커스가 등록 대상과 다릅니다. 입력을 보류했습니다.";
inline constexpr std::string_view kTargetCompareFailed = "입력 대상 비교 실패";
inline constexpr std::string_view kCancelledOrTimedOut =
    "대상 확인 중 요청이 취소되었거나 시간이 초과되었습니다.";
inline constexpr std::string_view kLastFocusCheckFailed = "마지막 포커스 확인 실패";
inline constexpr std::string_view kLastCompareFailed = "마지막 대상 비교 실패";
inline constexpr std::string_view kChangedBeforeSending =
    "입력 직전 대상이 바뀌었거나 확인 시간이 초과되었습니다.";
inline constexpr std::string_view kKeysRejected =
    "일부 키 입력이 거부되었습니다. 자동 재시도하지 않습니다. 대상의 실제 내용을 확인하세요.";

// The clipboard.
inline constexpr std::string_view kClipboardOwnerFailed = "클립보드 소유 창 생성 실패";
inline constexpr std::string_view kClipboardAllocFailed = "클립보드 메모리 할당 실패";
inline constexpr std::string_view kClipboardLockFailed = "클립보드 메모리 접근 실패";
inline constexpr std::string_view kClipboardBusy =
    "다른 프로그램이 클립보드를 사용 중입니다. 다시 입력하세요.";
inline constexpr std::string_view kClipboardNotSet = "클립보드에 텍스트를 넣지 못했습니다.";

}  // namespace sayloom::target::messages
