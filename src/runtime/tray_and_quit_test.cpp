/*
 * These tests cover the tray menu, the quit guard, a second start, the main window's events and
 * the alwaysOnTop request. CallbackFixture lets the test act as the runtime worker: it drains or
 * answers the queued requests itself. BlockedStoreFixture runs them through process_request on a
 * RuntimeHarness whose store refuses every save. Each quit thread starts through
 * Options::startThread, so a test can answer, drop or hold the quit's request and then join the
 * thread before checking the exit code and notices. Both destructors close the request queue
 * before joining, so a quit thread still waiting for an answer gives up instead of hanging the
 * test.
 */
#include "runtime/tray_and_quit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/testing/fake_shell.h"
#include "runtime/testing/runtime_harness.h"
#include "runtime/worker_loop.h"
#include "store/store.h"

namespace sayloom::runtime {
namespace {

using platform::WindowEvent;
using platform::testing::FakeShell;
using testing::RuntimeHarness;

// The shell's callbacks against a fake shell, with the test standing in for the runtime worker:
// it takes the queued requests and answers them itself.
struct CallbackFixture {
  // Adds two windows: the main window and a hidden one labelled "recording", used to check that
  // events from other windows are ignored. An idle, saved view is published, so by default a quit
  // is allowed and saves the widget position.
  CallbackFixture() {
    platform::WindowConfig main;
    main.label = "main";
    shell.add_window(main);
    platform::WindowConfig widget;
    widget.label = "recording";
    widget.visible = false;
    shell.add_window(widget);
    publish(idle());
    AppContext::Options options;
    // The quit thread runs as a real thread, kept so that the test can join it.
    options.startThread = [this](std::function<void()> body) {
      threads.emplace_back(std::move(body));
    };
    context = std::make_shared<AppContext>(std::move(options));
    // Before attach the context has no shell and no Bridge, and every callback returns at once;
    // CallbacksBeforeSetupDoNothing checks exactly that.
    context->attach(shell, bridge);
  }
  ~CallbackFixture() {
    requests = Receiver<BridgeRequest>();  // a waiting quit thread sees the worker gone
    // Without closing the queue first, this join would never return for a quit thread whose
    // request the test left unanswered.
    for (std::thread& thread : threads) {
      thread.join();
    }
  }

  // The decision test's first case requires that this view lets quit_decision answer kAllowed.
  static protocol::StateSnapshot idle() {
    protocol::StateSnapshot view;
    view.activity = "대기";
    view.saveStatus = "저장됨";
    return view;
  }
  void publish(protocol::StateSnapshot view) {
    bridge.published->replace(protocol::PublishedSnapshot::make(std::move(view)));
  }
  // Every request queued so far.
  std::vector<BridgeRequest> queued() {
    std::vector<BridgeRequest> all;
    // try_receive does not wait, so only requests already queued are collected. The UI callbacks
    // queue before they return, so everything they sent is there.
    while (auto request = requests.try_receive()) {
      all.push_back(std::move(*request));
    }
    return all;
  }
  BridgeRequest next_request() {
    // Waits, unlike queued(), because the quit thread queues its request from its own thread at
    // some later moment.
    auto request =
        requests.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    EXPECT_TRUE(request);
    return std::move(*request);
  }
  void join_threads() {
    for (std::thread& thread : threads) {
      thread.join();
    }
    threads.clear();
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> texts;
    for (const auto& event : shell.events_named("notice")) {
      // Every notice is emitted with an empty target, meaning it goes to every window.
      EXPECT_EQ(event.target, "");  // to every window
      texts.push_back(event.payload);
    }
    return texts;
  }

  FakeShell shell;
  // bridge and requests are references into made, so made must be declared before them to be built
  // first.
  BridgeAndQueue made = make_bridge(protocol::PublishedSnapshot(), system_clock());
  Bridge& bridge = made.bridge;
  Receiver<BridgeRequest>& requests = made.requests;
  std::shared_ptr<AppContext> context;
  std::vector<std::thread> threads;
};

WindowEvent event_of(WindowEvent::Kind kind) {
  WindowEvent event;
  event.kind = kind;
  return event;
}

// Built once so that tests compare whole emitted payloads, not just the message text.
const std::string kQuitRefusedPayload = protocol::notice_payload(kQuitRefusedNotice);
const std::string kSaveFailedPayload = protocol::notice_payload(kQuitSaveFailedNotice);

// --- Tray ---------------------------------------------------------------------------------------

TEST(TrayAndQuitTest, TrayItemsQueueTheirRequests) {
  // Each case gets a fresh fixture, so the queue holds only that click's request. None carries a
  // reply channel, because the tray never waits for the worker.
  struct Case {
    std::string id;
    bool widget;
    protocol::Command command;
  };
  const std::vector<Case> cases = {
      {"show", false, protocol::Show{}},
      {"widget", false, protocol::Widget{.enabled = true}},
      {"widget", true, protocol::Widget{.enabled = true}},
      {"record", false, protocol::Record{.prepared = false}},
      {"record", true, protocol::WidgetRecord{}},
      {"prepare", false, protocol::Record{.prepared = true}},
      {"prepare", true, protocol::Record{.prepared = true}},
      {"cancel", false, protocol::Cancel{}},
      {"settings", false, protocol::Show{}},
      {"", true, protocol::Show{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + (c.widget ? " in widget mode" : ""));
    CallbackFixture f;
    protocol::StateSnapshot view = CallbackFixture::idle();
    view.widget = c.widget;
    f.publish(view);
    on_tray_menu_event(f.context, c.id);
    auto queued = f.queued();
    ASSERT_EQ(queued.size(), 1U);
    EXPECT_EQ(queued[0].command, c.command);
    EXPECT_FALSE(queued[0].reply);
  }
}

TEST(TrayAndQuitTest, QuitIsAllowedOnlyWhenIdleSavedAndNothingIsPending) {
  struct Case {
    std::string name;
    std::function<void(protocol::StateSnapshot&)> change;
    QuitDecision decision;
  };
  // "store blocked but recording" is refused: the activity, draft and download checks come before
  // the save status, so a blocked store never overrides them.
  const std::vector<Case> cases = {
      {"idle and saved", [](auto&) {}, QuitDecision::kAllowed},
      {"new workspace", [](auto& v) { v.saveStatus = store::kStatusNewWorkspace; },
       QuitDecision::kAllowed},
      {"recording", [](auto& v) { v.activity = "녹음 중"; }, QuitDecision::kRefused},
      {"saving", [](auto& v) { v.saveStatus = "저장 중"; }, QuitDecision::kRefused},
      {"save failed", [](auto& v) { v.saveStatus = store::kWriteMessage; }, QuitDecision::kRefused},
      {"recovered from the backup", [](auto& v) { v.saveStatus = store::kStatusRecovered; },
       QuitDecision::kRefused},
      {"editor with unsaved text", [](auto& v) { v.dirtyDrafts = {"current"}; },
       QuitDecision::kRefused},
      {"download", [](auto& v) { v.downloadModel = "small"; }, QuitDecision::kRefused},
      {"store blocked at start", [](auto& v) { v.saveStatus = store::kStatusBlocked; },
       QuitDecision::kAllowedWithoutSave},
      {"store blocked on a save", [](auto& v) { v.saveStatus = store::kSaveBlockedMessage; },
       QuitDecision::kAllowedWithoutSave},
      {"store blocked but recording",
       [](auto& v) {
         v.saveStatus = store::kStatusBlocked;
         v.activity = "녹음 중";
       },
       QuitDecision::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::StateSnapshot view = CallbackFixture::idle();
    c.change(view);
    EXPECT_EQ(quit_decision(view), c.decision);
  }
}

TEST(TrayAndQuitTest, RefusedQuitShowsTheMainWindowWithANoticeAndKeepsRunning) {
  CallbackFixture f;
  protocol::StateSnapshot view = CallbackFixture::idle();
  view.activity = "녹음 중";
  f.publish(view);
  on_tray_menu_event(f.context, "quit");
  auto queued = f.queued();
  ASSERT_EQ(queued.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<protocol::Show>(queued[0].command));
  EXPECT_EQ(f.notices(), std::vector<std::string>{kQuitRefusedPayload});
  // Refusal happens on the UI thread itself: no quit thread starts and the program keeps running.
  EXPECT_TRUE(f.threads.empty());
  EXPECT_FALSE(f.shell.exit_code());
}

TEST(TrayAndQuitTest, AllowedQuitSavesTheWidgetPositionThenExitsWithZero) {
  CallbackFixture f;
  on_tray_menu_event(f.context, "quit");
  BridgeRequest request = f.next_request();
  EXPECT_TRUE(std::holds_alternative<protocol::SaveWidgetPosition>(request.command));
  ASSERT_TRUE(request.reply);
  // The quit thread is waiting for the reply here, so the program must not have exited yet.
  EXPECT_FALSE(f.shell.exit_code());  // not before the save is answered
  // Any successful JobReply ends the wait; the published snapshot serves as that value.
  ASSERT_TRUE(request.reply->try_send(f.bridge.published->read()));
  f.join_threads();
  EXPECT_EQ(f.shell.exit_code(), 0);
  EXPECT_TRUE(f.notices().empty());
}

TEST(TrayAndQuitTest, AFailedPositionSaveLeavesTheProgramRunningWithANotice) {
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "request dropped" : "save refused");
    CallbackFixture f;
    on_tray_menu_event(f.context, "quit");
    BridgeRequest request = f.next_request();
    if (dropped) {
      // Dropping the reply sender stands in for a worker that discards the request; the quit
      // thread's wait then fails just as it does for an error answer.
      request.reply.reset();
    } else {
      ASSERT_TRUE(request.reply->try_send(std::unexpected(std::string("저장하지 못했습니다."))));
    }
    f.join_threads();
    EXPECT_FALSE(f.shell.exit_code());
    EXPECT_EQ(f.notices(), std::vector<std::string>{kSaveFailedPayload});
  }
}

TEST(TrayAndQuitTest, QuitWithABlockedStoreExitsWithoutTryingToSave) {
  CallbackFixture f;
  protocol::StateSnapshot view = CallbackFixture::idle();
  view.saveStatus = store::kStatusBlocked;
  f.publish(view);
  on_tray_menu_event(f.context, "quit");
  f.join_threads();
  EXPECT_EQ(f.shell.exit_code(), 0);
  // Nothing in this run changed the document, so the blocked-store path exits without sending an
  // export to the worker.
  EXPECT_TRUE(f.queued().empty());
}

// A run on a blocked store, with the runtime on the fault-injecting file service: saving is
// refused for the whole run, so quitting must not lose what this run changed.
struct BlockedStoreFixture {
  explicit BlockedStoreFixture(
      std::chrono::nanoseconds export_answer_limit = AppContext::Options().quitExportAnswerLimit) {
    // Both the store and the published view are marked blocked. quit_decision reads only the view
    // and returns kAllowedWithoutSave, and the quit thread takes the export path.
    harness.state().store.blocked = true;
    harness.view().saveStatus = store::kStatusBlocked;
    harness.bridge.published->replace(protocol::PublishedSnapshot::make(harness.view()));
    AppContext::Options options;
    options.quitExportAnswerLimit = export_answer_limit;
    // The counter goes up only after the body returns, so expect_quit_threads_to_end can tell a
    // finished thread from one still waiting without having to join it.
    options.startThread = [this](std::function<void()> body) {
      threads.emplace_back([this, body = std::move(body)] {
        body();
        ++finished_threads;
      });
    };
    context = std::make_shared<AppContext>(std::move(options));
    context->attach(harness.shell, harness.bridge);
  }
  ~BlockedStoreFixture() {
    // Held requests are dropped before the queue is closed, so a quit thread waiting on one of
    // them sees its reply channel gone and can be joined.
    held.clear();
    harness.requests = Receiver<BridgeRequest>();
    join_threads();
  }
  void change_the_document() {
    // Every change tries to save and is refused; the change itself stays in memory.
    auto changed = harness.run(protocol::AlwaysOnTop{.enabled = true});
    ASSERT_FALSE(changed);
    ASSERT_EQ(harness.view().saveStatus, store::kSaveBlockedMessage);
    ASSERT_TRUE(harness.document().alwaysOnTop);
  }
  // Runs the next queued request as the worker would; which operation it was.
  std::string run_next_request() {
    auto request =
        harness.requests.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    if (!request) {
      return "none";
    }
    const std::string op(protocol::command_op_name(request->command));
    // process_request runs on the test thread in place of the worker and sends the answer through
    // the request's reply channel.
    process_request(harness.state(), std::move(*request));
    return op;
  }
  std::vector<std::filesystem::path> exports() const {
    std::vector<std::filesystem::path> found;
    std::error_code ignored;
    // Passing an error_code makes a store folder that does not exist yield an empty list instead
    // of throwing.
    for (const auto& entry :
         std::filesystem::directory_iterator(harness.folder / "store", ignored)) {
      if (entry.path().filename().string().starts_with("export-")) {
        found.push_back(entry.path());
      }
    }
    return found;
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> texts;
    for (const auto& event : harness.shell.events_named("notice")) {
      texts.push_back(event.payload);
    }
    return texts;
  }
  void join_threads() {
    for (std::thread& thread : threads) {
      thread.join();
    }
    threads.clear();
  }
  // Waits, with a deadline far beyond any answer limit, for the quit threads to end by
  // themselves. A quit thread still waiting then is a failure; the worker's queue is closed so
  // that it gives up and the test can go on.
  void expect_quit_threads_to_end() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (finished_threads.load() < threads.size() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // If the deadline passed, the held requests are dropped and the queue is replaced, so the
    // stuck thread's wait ends and the join below returns.
    if (finished_threads.load() < threads.size()) {
      ADD_FAILURE() << "the quit thread still waits for the worker's answer";
      held.clear();
      harness.requests = Receiver<BridgeRequest>();
    }
    join_threads();
    // The thread list has been cleared, so the counter restarts at zero for the next quit.
    finished_threads = 0;
  }
  // Takes the next queued request and keeps it unanswered, as a worker that is stuck would;
  // which operation it was.
  std::string hold_next_request() {
    auto request =
        harness.requests.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    if (!request) {
      return "none";
    }
    const std::string op(protocol::command_op_name(request->command));
    held.push_back(std::move(*request));
    return op;
  }
  // The stuck worker comes back: runs the held requests in the order they came.
  void answer_held_requests() {
    for (BridgeRequest& request : held) {
      process_request(harness.state(), std::move(request));
    }
    held.clear();
  }

  RuntimeHarness harness;
  std::shared_ptr<AppContext> context;
  std::vector<std::thread> threads;
  std::atomic<std::size_t> finished_threads{0};
  std::vector<BridgeRequest> held;
};

TEST(TrayAndQuitTest, QuitWithABlockedStoreAndChangesExportsThemFirst) {
  BlockedStoreFixture f;
  f.change_the_document();
  // The quit thread sends an export and waits for it; run_next_request handles that export on this
  // thread, and only then can the thread exit.
  on_tray_menu_event(f.context, "quit");
  EXPECT_EQ(f.run_next_request(), "export");
  f.join_threads();
  EXPECT_EQ(f.harness.shell.exit_code(), 0);
  const auto exports = f.exports();
  ASSERT_EQ(exports.size(), 1U);
  auto exported = store::read_json_file(f.harness.files, exports[0]);
  ASSERT_TRUE(exported);
  // The export holds the in-memory document, including the change the blocked store refused to
  // save.
  EXPECT_EQ(*exported, f.harness.document());
  EXPECT_TRUE(exported->alwaysOnTop);
  EXPECT_TRUE(f.notices().empty());
}

TEST(TrayAndQuitTest, QuitWithABlockedStoreAndAFailedExportIsRefusedOnceWithTheReason) {
  struct Case {
    const char* what;
    std::function<void(platform::testing::FaultInjectingFileSystem&)> fault;
    std::string_view message;
  };
  // Zero free space makes the export write fail with the write message; a failing directory
  // creation fails earlier with the export-folder message.
  const std::vector<Case> cases = {
      {"disk full", [](auto& files) { files.set_free_space(0); }, store::kWriteMessage},
      {"folder cannot be made",
       [](auto& files) { files.add_fault({.op = platform::testing::FileOp::kCreateDirectories}); },
       store::kExportFolderMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockedStoreFixture f;
    f.change_the_document();
    c.fault(f.harness.files);
    // The main window is hidden first, so its visibility afterwards proves that the Show request
    // queued after the refusal was carried out.
    f.harness.shell.update_window("main",
                                  [](platform::testing::FakeWindow& w) { w.visible = false; });

    on_tray_menu_event(f.context, "quit");
    EXPECT_EQ(f.run_next_request(), "export");
    f.join_threads();
    // A failed export refuses the quit: the program keeps running, and quit_refused_at records the
    // view as it was when the export failed.
    EXPECT_FALSE(f.harness.shell.exit_code());
    const auto notices = f.notices();
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_EQ(notices[0], protocol::notice_payload(quit_export_failed_notice(c.message)));
    EXPECT_NE(notices[0].find(c.message), std::string::npos);
    EXPECT_NE(notices[0].find("작업·메모 내보내기"), std::string::npos);
    // The main window comes back so the user sees the notice.
    EXPECT_EQ(f.run_next_request(), "show");
    EXPECT_TRUE(f.harness.shell.window("main")->visible);

    // The user was told and changed nothing since; the next quit tries once more and then
    // ends either way.
    on_tray_menu_event(f.context, "quit");
    EXPECT_EQ(f.run_next_request(), "export");
    f.join_threads();
    EXPECT_EQ(f.harness.shell.exit_code(), 0);
    // The document equals the one recorded at the refusal, so this failed export ends the program
    // without a second notice.
    EXPECT_EQ(f.notices().size(), 1U);
    // A full disk may leave the start of an export behind, never a readable one.
    for (const auto& path : f.exports()) {
      EXPECT_FALSE(store::read_json_file(f.harness.files, path)) << path;
    }
  }
}

// A user who was refused works on and quits again: what changed after the notice is not in any
// file either, so the quit is refused once more; only a quit with nothing changed since the last
// refusal ends without a working export. That holds as well for a change made while the quit
// waits for its export: a quit that seemed to do nothing leaves the user typing. A worker that
// never answers the export counts as a failed export once the answer limit has passed, and the
// quit thread does not wait beyond it.
TEST(TrayAndQuitTest, QuitAfterARefusedExportEndsOnlyWhenNothingChangedSinceTheRefusal) {
  struct Case {
    const char* what;
    std::chrono::nanoseconds answerLimit;
    bool workerAnswers;
    std::string_view reason;
    // The user goes on working while the second quit's export is held, instead of before that
    // quit.
    bool changeWhileTheExportIsHeld;
  };
  const std::vector<Case> cases = {
      {"export fails on a full disk", AppContext::Options().quitExportAnswerLimit, true,
       store::kWriteMessage, false},
      {"worker never answers", std::chrono::milliseconds(50), false, kQuitExportNoAnswerMessage,
       false},
      {"document changed while the told quit's export is held",
       AppContext::Options().quitExportAnswerLimit, true, store::kWriteMessage, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockedStoreFixture f(c.answerLimit);
    ASSERT_TRUE(f.harness.document().tasks.empty());
    // The new task cannot be saved because the store is blocked, but it stays in memory, so the
    // document now differs from the one published at start.
    ASSERT_FALSE(f.harness.run(protocol::SaveTask{"할 일", std::nullopt}));
    ASSERT_EQ(f.harness.document().tasks.size(), 1U);
    // Free space is taken away only after the task exists, so every export from now on fails with
    // the write message.
    f.harness.files.set_free_space(0);
    const std::string notice = protocol::notice_payload(quit_export_failed_notice(c.reason));
    // One quit as the user meets it: the export is asked for and held while `meanwhile` runs,
    // then answered (or never).
    auto quit = [&](const std::function<void()>& meanwhile) {
      on_tray_menu_event(f.context, "quit");
      EXPECT_EQ(f.hold_next_request(), "export");
      meanwhile();
      if (c.workerAnswers) {
        f.answer_held_requests();
      }
      // In the "worker never answers" case the export stays held; the quit thread gives up after
      // its 50 ms limit and reports the no-answer message.
      f.expect_quit_threads_to_end();
    };
    const auto nothing = [] {};

    // First refusal: quit_refused_at now holds the document that still contains the unsaved task.
    quit(nothing);
    EXPECT_FALSE(f.harness.shell.exit_code());
    EXPECT_EQ(f.notices(), std::vector<std::string>{notice});
    EXPECT_EQ(f.run_next_request(), "show");

    // The user goes on working: the task is changed, and that change cannot be saved either.
    const auto change_the_task = [&] {
      const corvane::Task task = f.harness.document().tasks[0];
      ASSERT_FALSE(f.harness.run(
          protocol::UpdateTask{task.id, "제목", "새 글", std::nullopt, task.transcript.revision}));
      ASSERT_EQ(f.harness.document().tasks[0].transcript.edited, "새 글");
    };
    // quit_with_blocked_store compares documents only after the export is answered, so a change
    // made while the export is held still counts as a change since the refusal and refuses this
    // quit as well.
    if (c.changeWhileTheExportIsHeld) {
      quit(change_the_task);
    } else {
      change_the_task();
      quit(nothing);
    }
    EXPECT_FALSE(f.harness.shell.exit_code());
    EXPECT_EQ(f.notices(), (std::vector<std::string>{notice, notice}));
    EXPECT_EQ(f.run_next_request(), "show");
    EXPECT_TRUE(f.harness.shell.window("main")->visible);

    // Told again and nothing changed since: this quit ends the program.
    quit(nothing);
    EXPECT_EQ(f.harness.shell.exit_code(), 0);
    EXPECT_EQ(f.notices().size(), 2U);
  }
}

TEST(TrayAndQuitTest, QuitWithABlockedStoreAndNoChangeExportsNothing) {
  BlockedStoreFixture f;
  on_tray_menu_event(f.context, "quit");
  f.join_threads();
  EXPECT_EQ(f.harness.shell.exit_code(), 0);
  // No request is queued at all: with an unchanged document the quit thread exits before asking
  // the worker for anything.
  EXPECT_FALSE(f.harness.requests.try_receive());
  EXPECT_TRUE(f.exports().empty());
}

TEST(TrayAndQuitTest, ASecondStartShowsTheMainWindowThroughTheRuntime) {
  CallbackFixture f;
  // The second start's arguments and folder play no part; only a Show is queued.
  on_second_instance(*f.context, platform::SecondStart{{"--ignored"}, "/"});
  auto queued = f.queued();
  ASSERT_EQ(queued.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<protocol::Show>(queued[0].command));
}

TEST(TrayAndQuitTest, CallbacksBeforeSetupDoNothing) {
  AppContext context;
  // Neither context has been attached, so every callback finds no Bridge or shell and returns
  // early.
  auto shared = std::make_shared<AppContext>();
  on_tray_menu_event(shared, "quit");
  on_second_instance(context, {});
  WindowEvent close = event_of(WindowEvent::Kind::CloseRequested);
  on_main_window_event(context, "main", close);
  // The close is not prevented, so the window would close normally.
  EXPECT_FALSE(close.prevent_close);
}

// --- Main window events -------------------------------------------------------------------------

TEST(TrayAndQuitTest, ClosingTheMainWindowHidesItAndEndsTheMicrophoneTest) {
  for (const bool capturing : {false, true}) {
    SCOPED_TRACE(capturing ? "during a shortcut capture" : "no capture");
    CallbackFixture f;
    f.shell.update_window("main", [](auto& w) { w.visible = true; });
    // The ShortcutCapture end is queued before MicClear, and only while a capture is active, as
    // the expected list spells out.
    f.bridge.shortcutCapture->store(capturing);
    WindowEvent close = event_of(WindowEvent::Kind::CloseRequested);
    on_main_window_event(*f.context, "main", close);
    EXPECT_TRUE(close.prevent_close);
    EXPECT_FALSE(f.shell.window("main")->visible);
    std::vector<protocol::Command> expected;
    if (capturing) {
      expected.push_back(protocol::ShortcutCapture{.active = false});
    }
    expected.push_back(protocol::MicClear{.id = std::nullopt});
    std::vector<protocol::Command> got;
    for (BridgeRequest& request : f.queued()) {
      got.push_back(std::move(request.command));
    }
    EXPECT_EQ(got, expected);
  }
}

TEST(TrayAndQuitTest, LosingTheFocusEndsOnlyAShortcutCapture) {
  CallbackFixture f;
  WindowEvent unfocused = event_of(WindowEvent::Kind::Unfocused);
  on_main_window_event(*f.context, "main", unfocused);
  // With no capture active, losing the focus queues nothing.
  EXPECT_TRUE(f.queued().empty());
  f.bridge.shortcutCapture->store(true);
  on_main_window_event(*f.context, "main", unfocused);
  auto queued = f.queued();
  ASSERT_EQ(queued.size(), 1U);
  EXPECT_EQ(queued[0].command, protocol::Command(protocol::ShortcutCapture{.active = false}));
}

TEST(TrayAndQuitTest, MaximisingSwitchesAlwaysOnTopOffAndTheSavedFlagFollows) {
  for (const bool saved_on_top : {false, true}) {
    SCOPED_TRACE(saved_on_top ? "saved flag on" : "saved flag off");
    CallbackFixture f;
    protocol::StateSnapshot view = CallbackFixture::idle();
    view.document.alwaysOnTop = saved_on_top;
    f.publish(view);
    // The window is always on top and maximised. The callback clears the flag on the window
    // directly in both cases; only a published document that still has the flag on also gets an
    // AlwaysOnTop request to bring the document in line.
    f.shell.update_window("main", [](auto& w) {
      w.always_on_top = true;
      w.maximized = true;
    });
    WindowEvent resized = event_of(WindowEvent::Kind::Resized);
    on_main_window_event(*f.context, "main", resized);
    EXPECT_FALSE(f.shell.window("main")->always_on_top);
    auto queued = f.queued();
    ASSERT_EQ(queued.size(), saved_on_top ? 1U : 0U);
    if (saved_on_top) {
      EXPECT_EQ(queued[0].command, protocol::Command(protocol::AlwaysOnTop{.enabled = false}));
    }
  }
}

TEST(TrayAndQuitTest, OtherWindowsAndOtherEventsAreIgnored) {
  CallbackFixture f;
  // Even a maximised "recording" window with a capture active gets no reaction, because any label
  // other than main returns first.
  f.shell.update_window("recording", [](auto& w) { w.maximized = true; });
  f.bridge.shortcutCapture->store(true);
  WindowEvent close = event_of(WindowEvent::Kind::CloseRequested);
  on_main_window_event(*f.context, "recording", close);
  EXPECT_FALSE(close.prevent_close);
  WindowEvent moved = event_of(WindowEvent::Kind::Moved);
  on_main_window_event(*f.context, "main", moved);
  WindowEvent focused = event_of(WindowEvent::Kind::Focused);
  on_main_window_event(*f.context, "main", focused);
  WindowEvent resized = event_of(WindowEvent::Kind::Resized);
  // A Resized event on a main window that is not maximised changes nothing, and nothing is queued.
  on_main_window_event(*f.context, "main", resized);  // not maximised
  EXPECT_TRUE(f.queued().empty());
}

// --- alwaysOnTop --------------------------------------------------------------------------------

std::string error_of(const JobReply& reply) {
  // Gives an empty string for a success, so a test can compare errors with a single EXPECT_EQ.
  return reply ? std::string() : reply.error();
}

TEST(TrayAndQuitTest, AlwaysOnTopIsAppliedAndSavedOnlyWhenItChanges) {
  RuntimeHarness harness;
  ASSERT_TRUE(harness.run(protocol::AlwaysOnTop{.enabled = true}));
  EXPECT_TRUE(harness.shell.window("main")->always_on_top);
  EXPECT_TRUE(harness.document().alwaysOnTop);
  ASSERT_TRUE(harness.saved_document());
  EXPECT_TRUE(harness.saved_document()->alwaysOnTop);

  // Applied again, nothing to save: the state file is not touched.
  harness.files.clear_calls();
  ASSERT_TRUE(harness.run(protocol::AlwaysOnTop{.enabled = true}));
  // The applied value equals the document's flag, so handle_always_on_top returns without
  // save_and_publish and no file is written.
  EXPECT_TRUE(harness.files.calls().empty());
  EXPECT_EQ(harness.view().message, "");
}

TEST(TrayAndQuitTest, AlwaysOnTopOnAMaximisedWindowIsSavedOffWithAMessage) {
  corvane::Document document = RuntimeHarness::default_test_document();
  document.alwaysOnTop = true;
  RuntimeHarness harness(document);
  harness.shell.update_window("main", [](auto& w) {
    w.maximized = true;
    w.always_on_top = true;
  });
  // A maximised window makes the applied value false. The window's flag is cleared, the message is
  // set, and the document flag changes from true to false, so that change is saved.
  ASSERT_TRUE(harness.run(protocol::AlwaysOnTop{.enabled = true}));
  EXPECT_FALSE(harness.shell.window("main")->always_on_top);
  EXPECT_EQ(harness.view().message, kMaximizedOnTopMessage);
  EXPECT_FALSE(harness.document().alwaysOnTop);
  EXPECT_FALSE(harness.saved_document()->alwaysOnTop);
}

TEST(TrayAndQuitTest, AlwaysOnTopReportsAMissingOrFailingMainWindow) {
  {
    RuntimeHarness harness;
    // The window error makes is_maximized fail, and the request fails with the state-query text
    // before anything on the window or the document changes.
    harness.shell.set_window_error("main", "창이 응답하지 않습니다");
    EXPECT_EQ(error_of(harness.run(protocol::AlwaysOnTop{.enabled = true})),
              "창 상태 확인 실패: 창이 응답하지 않습니다");
    EXPECT_FALSE(harness.document().alwaysOnTop);
  }
  {
    RuntimeHarness harness;
    // A null shell is checked before any window call, so the result is the missing-window message.
    harness.state().app = nullptr;
    EXPECT_EQ(error_of(harness.run(protocol::AlwaysOnTop{.enabled = true})),
              kMainWindowMissingMessage);
  }
}

}  // namespace
}  // namespace sayloom::runtime
