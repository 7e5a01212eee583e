#include "runtime/tray_and_quit.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "runtime/recording.h"
#include "runtime/window_labels.h"
#include "store/store.h"

namespace sayloom::runtime {
namespace {

// Emits "notice" to every window; an emission error is dropped.
void notice(platform::WebShell& shell, std::string_view message) {
  (void)shell.emit("notice", protocol::notice_payload(message));
}

void start_quit_thread(const std::shared_ptr<AppContext>& context, bool save_position) {
  std::function<void()> body = [context, save_position] {
    quit_after_save(context, save_position);
  };
  if (context->options().startThread) {
    context->options().startThread(std::move(body));
    return;
  }
  // Failing to start a thread leaves the program unable to end normally:
  // std::thread throws, and an exception leaving a UI callback ends the
  // program.
  std::thread(std::move(body)).detach();
}

// Waits for the worker's answer to the export at quit, but no longer than `limit`: a worker
// that never answers must not leave the user with a quit that neither ends the program nor says
// why. An answer that comes later is dropped by the worker.
JobReply await_export_answer(ReplyReceiver& receiver, std::chrono::nanoseconds limit) {
  auto answer = receiver.receive_until(std::chrono::steady_clock::now() + limit);
  if (answer) {
    return std::move(*answer);
  }
  if (answer.error() == ReceiveError::kTimeout) {
    return std::unexpected(std::string(kQuitExportNoAnswerMessage));
  }
  return std::unexpected(std::string(kWorkerGoneMessage));
}

// The store refuses every save for this run, so whatever the run changed lives
// only in memory. Before ending, it goes to an export (which the store still
// writes), made by the worker that owns the document. If that fails the user is
// told, with the reason and the way to export by hand. A later quit ends the
// program even if the export fails again only when the document is still the
// one the user was told about; a change made after the notice would otherwise
// be lost without a word, so the quit is refused once more. The document is
// compared only once the export has been answered: nothing seems to happen
// while the quit waits, so the user may well go on working meanwhile.
void quit_with_blocked_store(AppContext& context, const Bridge& bridge, platform::WebShell& shell) {
  const std::optional<protocol::PublishedSnapshot> first = context.first_published();
  if (first && first->snapshot().document == bridge.published->read().snapshot().document) {
    shell.exit(0);
    return;
  }
  std::string failure;
  auto [sender, receiver] = make_reply_channel();
  if (auto sent = bridge_send(bridge, protocol::Export{}, std::move(sender)); !sent) {
    failure = sent.error();
  } else if (JobReply answer =
                 await_export_answer(receiver, context.options().quitExportAnswerLimit);
             !answer) {
    failure = answer.error();
  }
  if (failure.empty()) {
    shell.exit(0);
    return;
  }
  const protocol::PublishedSnapshot now = bridge.published->read();
  const std::optional<protocol::PublishedSnapshot> refused = context.quit_refused_at();
  if (refused && refused->snapshot().document == now.snapshot().document) {
    shell.exit(0);
    return;
  }
  context.set_quit_refused_at(now);
  (void)bridge_send(bridge, protocol::Show{}, std::nullopt);
  notice(shell, quit_export_failed_notice(failure));
}

}  // namespace

std::string quit_export_failed_notice(std::string_view error) {
  return "종료 전 내보내기에 실패했습니다: " + std::string(error) +
         " 이번 실행의 변경 내용은 아직 어느 파일에도 없습니다. 설정의 "
         "\"작업·메모 내보내기\"로 "
         "내보내거나, 더 바꾸지 않고 다시 종료하면 내보내지 못해도 종료합니다.";
}

std::optional<protocol::Command> tray_item_command(std::string_view item_id, bool widget_mode) {
  if (item_id == "quit") {
    return std::nullopt;
  }
  if (item_id == "widget") {
    return protocol::Widget{.enabled = true};
  }
  if (item_id == "record") {
    if (widget_mode) {
      return protocol::WidgetRecord{};
    }
    return protocol::Record{.prepared = false};
  }
  if (item_id == "prepare") {
    return protocol::Record{.prepared = true};
  }
  if (item_id == "cancel") {
    return protocol::Cancel{};
  }
  return protocol::Show{};
}

QuitDecision quit_decision(const protocol::StateSnapshot& published) {
  if (published.activity != kActivityIdle || !published.dirtyDrafts.empty() ||
      published.downloadModel) {
    return QuitDecision::kRefused;
  }
  const std::string& save = published.saveStatus;
  if (save == store::kStatusNewWorkspace || save == store::kStatusSaved) {
    return QuitDecision::kAllowed;
  }
  if (save == store::kStatusBlocked || save == store::kSaveBlockedMessage) {
    return QuitDecision::kAllowedWithoutSave;
  }
  return QuitDecision::kRefused;
}

void on_tray_menu_event(const std::shared_ptr<AppContext>& context, std::string_view item_id) {
  const std::optional<Bridge> bridge = context->bridge();
  platform::WebShell* shell = context->shell();
  if (!bridge || shell == nullptr) {
    return;
  }
  // Only what the decision needs is read; the lock is held just to take the
  // handle.
  const protocol::PublishedSnapshot published = bridge->published->read();
  if (item_id != "quit") {
    auto command = tray_item_command(item_id, published.snapshot().widget);
    // A full queue loses the click; nothing is shown.
    (void)bridge_send(*bridge, std::move(*command), std::nullopt);
    return;
  }
  switch (quit_decision(published.snapshot())) {
    case QuitDecision::kAllowed:
      start_quit_thread(context, true);
      return;
    case QuitDecision::kAllowedWithoutSave:
      start_quit_thread(context, false);
      return;
    case QuitDecision::kRefused:
      (void)bridge_send(*bridge, protocol::Show{}, std::nullopt);
      notice(*shell, kQuitRefusedNotice);
      return;
  }
}

void quit_after_save(const std::shared_ptr<AppContext>& context, bool save_position) {
  const std::optional<Bridge> bridge = context->bridge();
  platform::WebShell* shell = context->shell();
  if (!bridge || shell == nullptr) {
    return;
  }
  if (!save_position) {
    quit_with_blocked_store(*context, *bridge, *shell);
    return;
  }
  auto [sender, receiver] = make_reply_channel();
  if (bridge_send(*bridge, protocol::SaveWidgetPosition{}, std::move(sender))) {
    // The worker saves between other requests; the UI thread keeps running
    // meanwhile.
    if (await_job_reply_blocking(receiver)) {
      shell->exit(0);
      return;
    }
  }
  notice(*shell, kQuitSaveFailedNotice);
}

void on_second_instance(AppContext& context, const platform::SecondStart&) {
  if (auto bridge = context.bridge()) {
    (void)bridge_send(*bridge, protocol::Show{}, std::nullopt);
  }
}

void on_main_window_event(AppContext& context, std::string_view label,
                          platform::WindowEvent& event) {
  if (label != kMainWindowLabel) {
    return;
  }
  const std::optional<Bridge> bridge = context.bridge();
  platform::WebShell* shell = context.shell();
  if (!bridge || shell == nullptr) {
    return;
  }
  using Kind = platform::WindowEvent::Kind;
  if (event.kind == Kind::Resized) {
    // A maximised window is never kept on top: it would cover every other
    // program.
    auto maximized = shell->is_maximized(kMainWindowLabel);
    if (maximized && *maximized) {
      (void)shell->set_always_on_top(kMainWindowLabel, false);
      if (bridge->published->read().snapshot().document.alwaysOnTop) {
        (void)bridge_send(*bridge, protocol::AlwaysOnTop{.enabled = false}, std::nullopt);
      }
    }
    return;
  }
  const bool closing = event.kind == Kind::CloseRequested;
  if (closing || event.kind == Kind::Unfocused) {
    // The page was recording a new key; with the window gone the keys must come
    // back.
    if (bridge->shortcutCapture->load()) {
      (void)bridge_send(*bridge, protocol::ShortcutCapture{.active = false}, std::nullopt);
    }
  }
  if (closing) {
    // Closing only hides the window; the program ends from the tray.
    event.prevent_close = true;
    (void)shell->hide(kMainWindowLabel);
    (void)bridge_send(*bridge, protocol::MicClear{.id = std::nullopt}, std::nullopt);
  }
}

CommandResult handle_always_on_top(RuntimeState& state, protocol::AlwaysOnTop request) {
  platform::WebShell* app = state.app;
  if (app == nullptr || !app->has_window(kMainWindowLabel)) {
    return std::unexpected(std::string(kMainWindowMissingMessage));
  }
  auto maximized = app->is_maximized(kMainWindowLabel);
  if (!maximized) {
    return std::unexpected(window_error_text(WindowErrorKind::kStateQuery, maximized.error()));
  }
  const bool applied = request.enabled && !*maximized;
  if (auto set = app->set_always_on_top(kMainWindowLabel, applied); !set) {
    return std::unexpected(window_error_text(WindowErrorKind::kAlwaysOnTop, set.error()));
  }
  if (request.enabled && *maximized) {
    state.view.message = kMaximizedOnTopMessage;
  }
  if (state.view.document.alwaysOnTop != applied) {
    state.view.document.alwaysOnTop = applied;
    return save_and_publish(state);
  }
  return {};
}

}  // namespace sayloom::runtime
