/*
 * Turns the runtime's view into a publication and supplies helpers that handlers share.
 * publish_state copies the microphone test into the view, raises the sequence and makes one
 * PublishedSnapshot, which the Bridge stores and the "state" event carries. save_and_publish
 * publishes a saving status before writing the document and leaves the outcome in the view without
 * publishing again. The remaining helpers stamp statuses from the services clock, label providers,
 * check window visibility and format window errors.
 */
#include "runtime/publish.h"

namespace sayloom::runtime {

void publish_state(RuntimeState& state) {
  // Without a running microphone test, an empty MicTestSnapshot replaces any earlier test data in
  // the view.
  state.view.micTest = state.micTestState ? clone_mic_test_view(state.micTestState->published())
                                          : protocol::MicTestSnapshot{};
  // The sequence is raised before the copy, so the publication carries the new number: 7 becomes
  // 8.
  ++state.view.sequence;
  // The one copy of the view this publication makes; the Bridge, the "state" event and the
  // request's answer all share it and its one JSON text.
  state.lastPublished = protocol::PublishedSnapshot::make(clone_state_snapshot(state.view));
  state.bridge.published->replace(state.lastPublished);
  // With no shell attached, the publication is still stored in the Bridge.
  if (state.app != nullptr) {
    // An emission error changes nothing: the stored snapshot is already up to date.
    (void)state.app->emit("state", state.lastPublished.json());
  }
}

CommandResult save_and_publish(RuntimeState& state) {
  state.view.saveStatus = kSaveStatusSaving;
  publish_state(state);
  auto saved = store::save_document(state.store, state.view.document);
  if (!saved) {
    // The failure becomes the save status, but it is seen only at the next publication, since none
    // follows here.
    state.view.saveStatus = saved.error();
    return std::unexpected(std::move(saved.error()));
  }
  state.view.saveStatus = kSaveStatusSaved;
  return {};
}

protocol::Health make_status(const RuntimeState& state, std::string_view color,
                             std::string_view reason, std::string_view scope) {
  return protocol::make_status_at(state.services.clock->now_unix_ms(), color, reason, scope);
}

std::uint64_t now_unix_ms(const RuntimeState& state) {
  return state.services.clock->now_unix_ms();
}

std::string provider_label(std::string_view model) {
  // Only "groq" and "azure" count as external; any other name, including an empty one, gets the
  // local label.
  if (model == "groq") {
    return "Groq · 외부 전송";
  }
  if (model == "azure") {
    return "Azure Speech · 외부 전송";
  }
  return "로컬 Whisper · CPU";
}

bool is_cloud_model(std::string_view model) {
  return model == "groq" || model == "azure";
}

std::expected<TargetTable*, std::string> input_targets(RuntimeState& state) {
  if (!state.targetEngine) {
    return std::unexpected(std::string(kNoInputTargetsMessage));
  }
  return state.targetEngine.get();
}

protocol::StateSnapshot clone_state_snapshot(const protocol::StateSnapshot& snapshot) {
  return snapshot;
}

protocol::MicTestSnapshot clone_mic_test_view(const protocol::MicTestSnapshot& test) {
  return test;
}

bool main_window_visible(platform::WebShell& app, std::string_view label) {
  if (!app.has_window(label)) {
    return false;
  }
  auto visible = app.is_visible(label);
  // A failed query counts as not visible, just like a window reporting false.
  return visible && *visible;
}

std::string window_error_text(WindowErrorKind kind, std::string_view shell_error) {
  switch (kind) {
    case WindowErrorKind::kStateQuery:
      return "창 상태 확인 실패: " + std::string(shell_error);
    case WindowErrorKind::kAlwaysOnTop:
      return "항상 위 변경 실패: " + std::string(shell_error);
  }
  // Reached only for a value outside the two enumerators; the shell's text is then returned alone.
  return std::string(shell_error);
}

}  // namespace sayloom::runtime
