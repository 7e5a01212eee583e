#pragma once

// The microphone-test requests of the settings screen. Every request but micStart names the
// test it means; a request for another test is stale and succeeds without doing anything.

#include <string_view>

#include "protocol/command.h"
#include "runtime/publish.h"
#include "runtime/runtime_state.h"

namespace sayloom::runtime {

inline constexpr std::string_view kMicTestBusyMessage = "녹음·전사가 끝난 뒤 테스트하세요.";
inline constexpr std::string_view kMicTestMainWindowMessage = "작업 창에서 테스트하세요.";

CommandResult handle_mic_start(RuntimeState& state, protocol::MicStart request);
CommandResult handle_mic_end(RuntimeState& state, const protocol::MicEnd& request);
CommandResult handle_mic_play(RuntimeState& state, const protocol::MicPlay& request);
CommandResult handle_mic_stop(RuntimeState& state, const protocol::MicStop& request);
CommandResult handle_mic_clear(RuntimeState& state, const protocol::MicClear& request);

}  // namespace sayloom::runtime
