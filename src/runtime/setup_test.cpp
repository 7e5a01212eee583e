/*
 * Tests setup_app end to end against a fake shell, the fake services and a real store in a
 * temporary folder. The tests check the recording widget window and the tray it creates, the first
 * snapshot the worker publishes, the saving of a migrated shortcut, start-up going on after a
 * failed save, the naming of keys held by another program, and page commands reaching the worker.
 * SetupFixture owns every collaborator. A test adjusts the fakes or writes a state file before
 * calling run(), then polls the bridge with published(). initial_widget_position is also checked
 * on its own, over a table of monitor layouts.
 */
#include "runtime/setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "corvane/defaults.h"
#include "platform/linux/file_system_posix.h"
#include "platform/testing/fake_secret_store.h"
#include "platform/testing/fake_shell.h"
#include "platform/testing/fault_injecting_file_system.h"
#include "platform/testing/temp_folder.h"
#include "runtime/settings_and_shortcuts_fake.h"
#include "runtime/testing/fake_services.h"
#include "store/store.h"

namespace sayloom::runtime {
namespace {

using namespace std::chrono_literals;
using platform::Monitor;
using platform::PhysicalPosition;

// The work area equals the full bounds, so placement cases see no taskbar inset and the expected
// corners follow from position and size alone.
Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                double scale = 1.0) {
  Monitor m;
  m.name = "monitor";
  m.position = {x, y};
  m.size = {width, height};
  m.work_area = {{x, y}, {width, height}};
  m.scale_factor = scale;
  return m;
}

// The setup hook on a fake shell with one 1920 x 1080 monitor and a real store in a temporary
// folder; the runtime worker it starts runs on its own thread with the fake services.
struct SetupFixture {
  // The main window is registered before setup runs, because tests read its always_on_top flag
  // back through shell.window("main").
  SetupFixture() {
    platform::WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    shell.add_window(main);
    shell.set_local_data_dir(data_dir);
    shell.set_monitors({monitor(0, 0, 1920, 1080)}, 0);
  }
  // Closes the runtime while the fakes, the store and the temporary folder it was given are still
  // alive, since members are destroyed only after this body returns.
  ~SetupFixture() { context->close_runtime(); }

  // files is read when run() is called, so a test that points it at faulty beforehand makes
  // setup's writes meet the injected faults.
  std::expected<void, std::string> run() {
    platform::WindowConfig widget;
    widget.label = "recording";
    widget.page = "index.html?overlay=1";
    widget.title = "Sayloom 녹음";
    widget.size = {380, 180};
    widget.decorations = false;
    widget.resizable = false;
    widget.always_on_top = true;
    widget.skip_taskbar = true;
    widget.visible = false;
    widget.focused = false;
    widget.focusable = false;
    // The fixture's own secret store replaces the one from the fakes, so a test can seed keys in
    // f.secrets before calling run().
    Services services = fakes.services();
    services.secrets = secrets;
    // The icon buffer is 32 * 32 * 4 = 4096 bytes, the size the first test expects on the tray.
    return setup_app(context, shell,
                     SetupInputs{
                         .files = files,
                         .shortcuts = &keys,
                         .services = std::move(services),
                         .widgetWindow = widget,
                         .trayIconWidth = 32,
                         .trayIconHeight = 32,
                         .trayIconRgba = std::vector<std::uint8_t>(32 * 32 * 4, 0x7F),
                     });
  }

  // The Bridge's publication once the worker has published at least `sequence`.
  protocol::PublishedSnapshot published(std::uint64_t sequence = 1) {
    // Polls every 5 ms for up to 10 s. On timeout it returns the latest publication anyway, so a
    // stalled worker fails the test's expectations instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      protocol::PublishedSnapshot now = context->bridge()->published->read();
      if (now.sequence() >= sequence || std::chrono::steady_clock::now() > deadline) {
        return now;
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  // A state file holding `document`, written before the program starts.
  void write_document(const corvane::Document& document) {
    // A fresh temporary folder has no data directory yet. The file is written through real_files
    // even when files points at faulty, so preloading never meets an injected fault.
    std::filesystem::create_directories(data_dir);
    ASSERT_TRUE(store::write_json_file(real_files, data_dir / "state.json", document));
  }

  platform::testing::TempFolder folder;
  // This path is given to the shell as the local data dir; the first test expects it as
  // storagePath and expects it never to be created.
  std::filesystem::path data_dir = folder / "data" / "dev.mardenlo.sayloom";
  platform::FileSystemPosix real_files;
  // Wraps real_files and is used only by tests that redirect files to it.
  platform::testing::FaultInjectingFileSystem faulty{real_files};
  platform::FileSystem* files = &real_files;
  platform::testing::FakeShell shell;
  testing::FakeServices fakes;
  std::shared_ptr<platform::FakeSecretStore> secrets =
      std::make_shared<platform::FakeSecretStore>();
  testing::FakeGlobalShortcuts keys;
  std::shared_ptr<AppContext> context = std::make_shared<AppContext>();
};

TEST(SetupTest, AFirstStartBuildsTheWindowsTheTrayAndTheFirstViewWithoutWritingAnything) {
  SetupFixture f;
  // Only this one credential is seeded, so only the first of the two presence flags checked below
  // is true.
  f.secrets->secrets["dev.mardenlo.sayloom/stt/groq"] = "gsk_test_key";
  ASSERT_TRUE(f.run());

  // The copy setup made is published before the worker runs, with sequence 0.
  auto widget = f.shell.window("recording");
  ASSERT_TRUE(widget);
  EXPECT_FALSE(widget->visible);
  EXPECT_FALSE(widget->config.decorations);
  EXPECT_FALSE(widget->config.resizable);
  EXPECT_FALSE(widget->config.focusable);
  EXPECT_FALSE(widget->config.focused);
  EXPECT_TRUE(widget->config.always_on_top);
  EXPECT_TRUE(widget->config.skip_taskbar);
  // At scale 1.0 the default spot is 396 px left of and 250 px above the bottom-right corner: 1920
  // - 396 = 1524 and 1080 - 250 = 830.
  EXPECT_EQ(widget->position, (PhysicalPosition{1920 - 396, 1080 - 250}));
  EXPECT_FALSE(f.shell.window("main")->always_on_top);

  auto tray = f.shell.tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "Sayloom · 로컬 음성 입력");
  std::vector<std::pair<std::string, std::string>> items;
  for (const platform::TrayItem& item : tray->items) {
    items.emplace_back(item.id, item.text);
  }
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"show", "작업 창 열기"},
                                                                     {"widget", "빠른 입력 위젯"},
                                                                     {"record", "녹음 시작 / 중지"},
                                                                     {"prepare", "다음 작업 녹음"},
                                                                     {"cancel", "녹음·전사 취소"},
                                                                     {"quit", "종료"}}));
  // 4096 is the 32 x 32 RGBA buffer passed in run().
  EXPECT_EQ(tray->icon_rgba.size(), 4096U);

  // Waiting for sequence 1 means this view comes from the worker, with its registrations done, not
  // from setup's own copy.
  const protocol::StateSnapshot view = f.published().snapshot();
  EXPECT_GE(view.sequence, 1U);
  EXPECT_EQ(view.activity, "대기");
  EXPECT_EQ(view.message, "");
  EXPECT_EQ(view.saveStatus, "새 작업 공간");
  EXPECT_EQ(view.storagePath, f.data_dir.string());
  EXPECT_EQ(view.credentialPresent, (std::array<bool, 2>{true, false}));
  EXPECT_FALSE(view.widget);
  EXPECT_EQ(view.widgetStatus, "대기");
  ASSERT_EQ(view.targets.size(), 5U);
  EXPECT_EQ(view.targets[0].color, "gray");
  EXPECT_EQ(view.microphone.reason, "녹음 시작 시 선택한 마이크를 확인합니다.");
  EXPECT_EQ(view.stt.scope, "전사 확인 전");
  ASSERT_EQ(view.models.size(), 2U);
  EXPECT_FALSE(view.models[0].installed);
  // No state file was written, so the document must be exactly the default one.
  EXPECT_EQ(view.document, corvane::default_document());

  // The worker has registered the fourteen keys; nothing was saved.
  EXPECT_EQ(f.keys.registered_ids().size(), 14U);
  EXPECT_EQ(f.context->bridge()->shortcuts->copy().size(), 14U);
  // A first start with nothing to migrate saves nothing, not even the data directory.
  EXPECT_FALSE(std::filesystem::exists(f.data_dir));
}

// A stored legacy key must come back already migrated and written back to disk within setup, so
// the status reads as saved.
TEST(SetupTest, ALegacyShortcutIsMigratedAndSavedDuringSetup) {
  SetupFixture f;
  corvane::Document document = corvane::default_document();
  document.settings.shortcuts[0].key = "Control+Shift+Space";
  f.write_document(document);
  ASSERT_TRUE(f.run());
  const protocol::StateSnapshot view = f.published().snapshot();
  EXPECT_EQ(view.saveStatus, "저장됨");
  EXPECT_EQ(view.document.settings.shortcuts[0].key, "Control+Alt+Space");
  // The file is read back through real_files to confirm the migrated key reached the disk, not
  // only the view.
  auto saved = store::read_json_file(f.real_files, f.data_dir / "state.json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->settings.shortcuts[0].key, "Control+Alt+Space");
}

TEST(SetupTest, AFailedSaveAfterTheMigrationIsShownAndStartUpGoesOn) {
  SetupFixture f;
  corvane::Document document = corvane::default_document();
  document.settings.shortcuts[0].key = "Control+Shift+Space";
  f.write_document(document);
  // One fault on the replace step makes the migration's save fail. The view must still show the
  // migrated key, a save status other than saved or empty, and a built tray.
  f.faulty.add_fault({.op = platform::testing::FileOp::kReplace});
  // Redirected after write_document, so the preload itself still succeeds.
  f.files = &f.faulty;
  ASSERT_TRUE(f.run());
  const protocol::StateSnapshot view = f.published().snapshot();
  EXPECT_NE(view.saveStatus, "저장됨");
  EXPECT_NE(view.saveStatus, "");
  EXPECT_EQ(view.document.settings.shortcuts[0].key, "Control+Alt+Space");
  EXPECT_TRUE(f.shell.tray());
}

TEST(SetupTest, TheSavedAlwaysOnTopAndWidgetPositionAreApplied) {
  SetupFixture f;
  // The second monitor spans x 1920 to 4480 and y 0 to 1440 at scale 1.5.
  f.shell.set_monitors({monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440, 1.5)}, 0);
  corvane::Document document = corvane::default_document();
  document.alwaysOnTop = true;
  // At scale 1.5 the widget is 570 x 270. 3000 + 570 = 3570 ≤ 4480 and 1000 + 270 = 1270 ≤ 1440,
  // so the saved spot fits and is kept.
  document.widgetPosition = corvane::Position{3000, 1000};
  f.write_document(document);
  ASSERT_TRUE(f.run());
  EXPECT_TRUE(f.shell.window("main")->always_on_top);
  EXPECT_EQ(f.shell.window("recording")->position, (PhysicalPosition{3000, 1000}));
}

TEST(SetupTest, KeysAnotherProgramHoldsAreNamedAndTheRestRegistered) {
  SetupFixture f;
  // One of the fourteen keys is taken, so thirteen are registered and the message names only the
  // held one.
  f.keys.hold_elsewhere("Control+Alt+Space");
  ASSERT_TRUE(f.run());
  const protocol::StateSnapshot view = f.published().snapshot();
  EXPECT_EQ(view.message,
            "단축키 등록 실패. 다른 앱과 충돌합니다: Control+Alt+Space. 나머지 단축키는 "
            "등록했습니다.");
  EXPECT_EQ(f.keys.registered_ids().size(), 13U);
}

TEST(SetupTest, PageCallsReachTheWorkerThatSetupStarted) {
  SetupFixture f;
  ASSERT_TRUE(f.run());
  auto [sender, receiver] = make_reply_channel();
  // A dirty draft is a command whose effect shows in the reply snapshot, proving it ran on the
  // worker that setup started.
  ASSERT_TRUE(bridge_send(*f.context->bridge(), protocol::Draft{.key = "current", .dirty = true},
                          std::move(sender)));
  JobReply reply = await_job_reply_blocking(receiver);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->snapshot().dirtyDrafts, std::vector<std::string>{"current"});
  // The reply carries the same publication the bridge holds afterwards, compared as JSON.
  EXPECT_EQ(f.context->bridge()->published->read().json(), reply->json());
}

TEST(SetupTest, TheWidgetStartsAtTheBottomRightOrAtASavedPositionThatFitsAMonitor) {
  const Monitor wide = monitor(0, 0, 1920, 1080);
  const Monitor scaled = monitor(-2560, 0, 2560, 1440, 1.5);
  struct Case {
    std::string name;
    std::optional<Monitor> primary;
    std::optional<corvane::Position> saved;
    std::optional<PhysicalPosition> expected;
  };
  // The saved spot is kept only when the whole widget fits on a monitor, else the primary's
  // default corner is used. With wide, 1540 + 380 = 1920 fits but 1541 overshoots by one. With
  // scaled, -570 + 570 = 0 and 1170 + 270 = 1440 fit, while -569 and 1171 stick out by one.
  // Scaled's default is -594, 1440 - 375 = 1065. With no primary, only a saved spot gives a
  // position.
  const std::vector<Case> cases = {
      {"no saved position", wide, std::nullopt, PhysicalPosition{1524, 830}},
      {"scale 1.5", scaled, std::nullopt, PhysicalPosition{-2560 + 2560 - 594, 1440 - 375}},
      {"saved at a monitor's top left corner", wide, corvane::Position{0, 0},
       PhysicalPosition{0, 0}},
      {"saved flush with the right and bottom edges", wide, corvane::Position{1540, 900},
       PhysicalPosition{1540, 900}},
      {"one pixel too far right", wide, corvane::Position{1541, 900}, PhysicalPosition{1524, 830}},
      {"on the scaled monitor", wide, corvane::Position{-570, 1170}, PhysicalPosition{-570, 1170}},
      {"sticking out of the scaled monitor", wide, corvane::Position{-569, 1171},
       PhysicalPosition{1524, 830}},
      {"on no monitor", wide, corvane::Position{5000, 5000}, PhysicalPosition{1524, 830}},
      {"no primary monitor", std::nullopt, std::nullopt, std::nullopt},
      {"no primary monitor but a saved place", std::nullopt, corvane::Position{10, 10},
       PhysicalPosition{10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(initial_widget_position(c.primary, {wide, scaled}, c.saved), c.expected);
  }
}

}  // namespace
}  // namespace sayloom::runtime
