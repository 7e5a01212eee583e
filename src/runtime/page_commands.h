#pragma once

// The three page commands, the page's only road into the program: `dispatch` (a Command, with
// the calling window's rights), `microphone_inputs` (the device list) and
// `microphone_windows_settings` (the desktop's sound settings). They reach the runtime only
// through the Bridge.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/web_shell.h"
#include "runtime/bridge.h"
#include "runtime/setup.h"

namespace sayloom::runtime {

inline constexpr std::string_view kWindowNotAllowedMessage = "허용하지 않은 창의 요청입니다.";
inline constexpr std::string_view kRegistrationBusyMessage = "이미 입력 대상을 등록하고 있습니다.";
inline constexpr std::string_view kRegistrationTaskFailedMessage = "대상 등록 처리 실패";
inline constexpr std::string_view kMinimizeFailedPrefix = "창을 최소화하지 못했습니다: ";
inline constexpr std::string_view kRegistrationCancelledMessage = "대상 등록을 취소했습니다.";
inline constexpr std::string_view kRegistrationQueueFullMessage =
    "요청이 많습니다. 잠시 후 다시 등록하세요.";
inline constexpr std::string_view kRegistrationWorkerGoneMessage =
    "대상 등록 워커가 종료되었습니다.";
inline constexpr std::string_view kRequestTaskFailedMessage = "요청 처리 실패";
inline constexpr std::string_view kMicrophoneWindowMessage = "작업 창에서 마이크를 선택하세요.";
inline constexpr std::string_view kSettingsWindowMessage = "작업 창에서 설정을 여세요.";

// Whether the window labelled `label` may send the operation with index `op`: "main" every
// operation, "recording" the widget's eight, any other label none.
bool window_may_send(std::string_view label, std::size_t op);

// The shell's refusal of an argument: "invalid args `ARG` for command `COMMAND`: REASON".
std::string invalid_args_text(std::string_view argument, std::string_view command,
                              std::string_view reason);
// The reason for a missing argument: "command COMMAND missing required key ARG".
std::string missing_key_text(std::string_view command, std::string_view argument);

// The page commands by name, for the shell to register.
std::vector<std::pair<std::string, platform::CommandHandler>> page_commands(
    std::shared_ptr<AppContext> context);

// The guided registration of a slot's field, on the blocking pool: the calling window steps
// aside for `delay`, then the field focused in the other program becomes the slot's target
// unless a `cancel`, `capture` or `unbind` came meanwhile. The window always comes back.
JobReply register_target_blocking(const Bridge& bridge, platform::WebShell& shell,
                                  std::string_view window_label, std::uint8_t slot,
                                  std::chrono::nanoseconds delay);

}  // namespace sayloom::runtime
