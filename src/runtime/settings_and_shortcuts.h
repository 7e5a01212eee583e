#pragma once

// The user's settings and the system-wide shortcuts that follow them: the `settings`,
// `resetShortcuts` and `shortcutCapture` requests, the registration of a shortcut list with the
// shell's shortcut service, and the service's callback that turns a pressed key into a request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/settings.h"
#include "platform/global_shortcuts.h"
#include "protocol/command.h"
#include "protocol/state_snapshot.h"
#include "runtime/bridge.h"
#include "runtime/publish.h"
#include "runtime/runtime_state.h"

namespace sayloom::runtime {

inline constexpr std::string_view kSettingsDuringCaptureMessage =
    "단축키 입력을 마친 뒤 설정을 적용하세요.";
inline constexpr std::string_view kSettingsWhileBusyMessage =
    "녹음·전사가 끝난 뒤 설정을 변경하세요.";
inline constexpr std::string_view kReleaseModelBusyMessage = "모델 워커가 사용 중입니다.";
inline constexpr std::string_view kSettingsRangeMessage = "설정 범위를 확인하세요.";
inline constexpr std::string_view kRuleLengthMessage = "사전 항목의 길이를 확인하세요.";
inline constexpr std::string_view kShortcutActionMessage =
    "단축키 기능이 중복되거나 잘못되었습니다.";
inline constexpr std::string_view kShortcutModifierMessage =
    "단축키에는 Control, Alt 또는 Super 조합이 필요합니다.";
inline constexpr std::string_view kShortcutFormatPrefix = "단축키 형식을 확인하세요: ";
inline constexpr std::string_view kShortcutDuplicateMessage =
    "동일한 단축키를 두 기능에 지정할 수 없습니다.";
inline constexpr std::string_view kShortcutRegisterMessage =
    "단축키 등록 실패. 다른 앱과 충돌합니다. 기존 키를 유지했습니다.";
// At start nothing was in force before, so the message names the keys that could not be had.
inline constexpr std::string_view kShortcutStartRegisterPrefix =
    "단축키 등록 실패. 다른 앱과 충돌합니다: ";
inline constexpr std::string_view kShortcutStartRegisterSuffix = ". 나머지 단축키는 등록했습니다.";
inline constexpr std::string_view kShortcutReleasePrefix = "기존 단축키 일시 해제 실패: ";
inline constexpr std::string_view kShortcutRestoredTail = "기존 키를 복구했습니다.";
inline constexpr std::string_view kShortcutRestoreAdviceTail =
    "다른 앱의 충돌을 해제한 뒤 단축키 수정을 열고 취소하여 복구하세요.";

inline constexpr std::string_view kMicrophoneChangedReason = "다음 녹음에서 입력을 확인합니다.";
inline constexpr std::string_view kMicrophoneChangedScope = "선택한 마이크";
inline constexpr std::string_view kModelChangedReason = "다음 녹음에서 실제 전사를 확인합니다.";

inline constexpr std::size_t kMaxRules = 500;
inline constexpr std::size_t kMaxRuleFromBytes = 200;
inline constexpr std::size_t kMaxRuleToBytes = 500;

// Validates the settings' shortcut list and registers it all or nothing: new keys are registered,
// keys no longer listed are released and the Bridge's map is replaced; when one key cannot be
// registered, the keys this call registered are released again and the keys in force stay.
// Runtime worker thread.
CommandResult apply_shortcuts(RuntimeState& state, const corvane::Settings& settings);

// The worker's start: registers every key of the stored list that can be registered and keeps
// the others out of the map; a key another program holds must not cost the user all the rest.
// Fails with the validation's message (nothing registered) or with a message naming the keys
// that could not be registered.
CommandResult register_shortcuts_at_start(RuntimeState& state);

// The same for the stored list at any later time: keys already in force stay as they are, keys
// not in force (held by another program at start) are tried again one by one. Runtime worker
// thread, outside a shortcut capture.
CommandResult register_every_stored_key(RuntimeState& state);

CommandResult handle_settings(RuntimeState& state, protocol::Settings request);
CommandResult handle_reset_shortcuts(RuntimeState& state);
CommandResult handle_shortcut_capture(RuntimeState& state, protocol::ShortcutCapture request);

// The request a registered key's action asks for, with the published view for the actions that
// read it (`record` in widget mode, `deliver` with the current revision); none for an action
// that is none of the fourteen. Any thread.
std::optional<protocol::Command> shortcut_command(std::string_view action,
                                                  const protocol::StateSnapshot& published);

// The shortcut service's callback: on a press (not a release, and not during a shortcut
// capture), queues the request of the key's action without waiting. `bridge` is null until the
// setup hook has made it. UI thread.
void on_global_shortcut(const Bridge* bridge, std::uint32_t shortcut_id, platform::KeyState state);

}  // namespace sayloom::runtime
