#include "runtime/mic_test_commands.h"

#include <string>
#include <utility>

namespace sayloom::runtime {
namespace {

constexpr std::string_view kMainWindow = "main";
// A runtime built without a microphone test (only tests do that) answers as for any request it
// cannot serve.
constexpr std::string_view kNoMicTestMessage = "이 요청은 아직 처리할 수 없습니다.";

// Ids are compared as texts, byte for byte.
bool is_current_test(const MicTest& test, std::string_view id) {
  const auto& current = test.published().id;
  return current && *current == id;
}

}  // namespace

CommandResult handle_mic_start(RuntimeState& state, protocol::MicStart request) {
  if (state.session) {
    return std::unexpected(std::string(kMicTestBusyMessage));
  }
  if (state.app == nullptr || !main_window_visible(*state.app, kMainWindow)) {
    return std::unexpected(std::string(kMicTestMainWindowMessage));
  }
  if (!state.micTestState) {
    return std::unexpected(std::string(kNoMicTestMessage));
  }
  // A failure is also recorded in the test itself, which shows it as "failed".
  return state.micTestState->start(std::move(request.id), request.microphone);
}

CommandResult handle_mic_end(RuntimeState& state, const protocol::MicEnd& request) {
  MicTest* test = state.micTestState.get();
  if (test == nullptr || !is_current_test(*test, request.id) ||
      test->published().phase != "recording") {
    return {};
  }
  return test->finish();
}

CommandResult handle_mic_play(RuntimeState& state, const protocol::MicPlay& request) {
  MicTest* test = state.micTestState.get();
  if (test == nullptr || !is_current_test(*test, request.id)) {
    return {};
  }
  return test->play(request.gain);
}

CommandResult handle_mic_stop(RuntimeState& state, const protocol::MicStop& request) {
  MicTest* test = state.micTestState.get();
  // A stop meant for an earlier playback of this test must not end the current one.
  if (test != nullptr && is_current_test(*test, request.id) &&
      test->published().playId == request.playId) {
    test->stop_playback();
  }
  return {};
}

CommandResult handle_mic_clear(RuntimeState& state, const protocol::MicClear& request) {
  MicTest* test = state.micTestState.get();
  if (test != nullptr && (!request.id || is_current_test(*test, *request.id))) {
    test->reset();
  }
  return {};
}

}  // namespace sayloom::runtime
