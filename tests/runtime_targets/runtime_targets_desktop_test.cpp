// The runtime's target requests end to end: capture, checkTarget and deliver through
// handle_command on the real input-target engine (AT-SPI, XTest, the X clipboard), with the GTK
// test program as the other program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/linux/automation_atspi.h"
#include "platform/linux/clipboard_x11.h"
#include "platform/linux/key_input_xtest.h"
#include "platform/linux/x11_test_support.h"
#include "runtime/delivery.h"
#include "runtime/service_adapters.h"
#include "runtime/targets.h"
#include "runtime/testing/runtime_harness.h"
#include "target/messages.h"
#include "target_app_process.h"

namespace sayloom::runtime {
namespace {

using target_test::TargetAppProcess;
using target_test::wait_until;

// Window title of the test program; the captured locator's window must equal it, and the slot
// names expected below start with it.
constexpr char kTitle[] = "Sayloom 입력 시험";

// A runtime whose slot table is the real engine. Test thread only: it owns the automation, as
// the runtime worker does in the program.
class RuntimeTargetsDesktopTest : public ::testing::Test {
 protected:
  // Builds the real engine in the order the runtime needs: automation, key input and clipboard go
  // into a TargetTablesEngine, which becomes the runtime's target service before
  // init_ui_automation yields the engine stored in targetEngine.
  void SetUp() override {
    // Without DISPLAY there is no X server for XTest, the X clipboard or AT-SPI, so the test is
    // skipped rather than failed.
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs the desktop test environment (scripts/with-desktop)";
    }
    // Kept as a member as well as handed to the engine, so the helpers below read focus and text
    // through the same automation the runtime uses.
    automation = std::make_shared<platform::AutomationAtspi>();
    auto keys = platform::KeyInputXTest::create();
    auto clipboard = platform::ClipboardX11::create();
    // Asserting here ends SetUp before a null key input or clipboard reaches the engine.
    ASSERT_NE(keys, nullptr);
    ASSERT_NE(clipboard, nullptr);
    auto tables = std::make_shared<TargetTablesEngine>(
        target::TargetServices{automation, std::move(keys), std::move(clipboard), nullptr});
    RuntimeState& state = runtime.state();
    state.services.targets = tables;
    auto engine = tables->init_ui_automation();
    // On failure the assertion prints the error text init_ui_automation returned.
    ASSERT_TRUE(engine) << engine.error();
    state.targetEngine = std::move(*engine);
  }

  // Starts the test program with `field` focused and waits until the automation sees it.
  std::unique_ptr<TargetAppProcess> start_app(const std::string& field) {
    // The test program takes --focus with a field's accessible id and comes up with that field
    // focused.
    auto app = std::make_unique<TargetAppProcess>(std::vector<std::string>{"--focus", field});
    EXPECT_TRUE(app->running());
    // Allows up to ten seconds for the program to start, come to the front and expose the field;
    // until then focused_id returns an empty string.
    EXPECT_TRUE(
        wait_until([&] { return focused_id(app->pid()) == field; }, std::chrono::seconds(10)))
        << "the test program did not come up with " << field << " focused";
    return app;
  }

  // The accessible id of the focused field when the program `pid` is in front.
  std::string focused_id(pid_t pid) {
    auto window = automation->foreground_window();
    // Returns empty unless the foreground window belongs to pid, so a focused field of another
    // program never matches.
    if (!window || automation->window_process_id(*window) != static_cast<std::uint32_t>(pid)) {
      return {};
    }
    auto focused = automation->focused_element();
    return focused ? automation->automation_id(**focused).value_or("") : std::string();
  }

  // The text of the focused field (a delivery leaves the focus on its field).
  std::string focused_text() {
    auto focused = automation->focused_element();
    if (!focused) {
      // Distinct texts for no focus and unreadable text, so the failure message of a wait tells
      // these apart from an empty field.
      return "<no focus>";
    }
    return automation->text(**focused).value_or("<unreadable>");
  }

  // Makes `text` the current text and returns its revision.
  std::uint64_t set_current_text(const std::string& text) {
    // Edit names the revision it edits; giving the current one is expected to succeed, and the
    // revision read afterwards is the one Deliver must name.
    const std::uint64_t revision = runtime.document().current.revision;
    JobReply edited = runtime.run(protocol::Edit{text, revision});
    EXPECT_TRUE(edited) << edited.error();
    return runtime.document().current.revision;
  }

  std::shared_ptr<platform::AutomationAtspi> automation;
  testing::RuntimeHarness runtime;
};

// Slot 2 is passed by its number counted from one, so its results are read at index 1 of slots and
// targets. The test captures, checks and delivers in that order, each through send.
TEST_F(RuntimeTargetsDesktopTest, CapturesChecksAndDeliversIntoTheOtherProgram) {
  auto app = start_app("single");
  const std::string label = std::string(kTitle) + " · 한 줄 입력";

  // The capture shortcut of slot 2, queued through the Bridge like every request.
  JobReply captured = runtime.send(protocol::Capture{2});
  ASSERT_TRUE(captured) << captured.error();
  const corvane::Slot& slot = runtime.document().slots[1];
  EXPECT_EQ(slot.name, label);
  // The first capture of a slot gives binding revision 1.
  EXPECT_EQ(slot.bindingRevision, 1u);
  ASSERT_TRUE(slot.locator);
  // The program is recorded by its canonical path, so the comparison holds even when the test
  // program's path is relative or goes through a link.
  EXPECT_EQ(slot.locator->program,
            std::filesystem::canonical(target_test::target_app_path()).string());
  EXPECT_EQ(slot.locator->window, kTitle);
  EXPECT_EQ(slot.locator->automationId, "single");
  EXPECT_EQ(runtime.view().targets[1].color, "green");
  EXPECT_EQ(runtime.view().targets[1].scope, kCapturedScope);
  // Capture saves the document, and the saved slot equals the one in memory.
  ASSERT_TRUE(runtime.saved_document());
  EXPECT_EQ(runtime.saved_document()->slots[1], slot);

  JobReply checked = runtime.send(protocol::CheckTarget{2});
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(runtime.view().targets[1].color, "green");
  // After a check, the status reason holds the slot's name, which is the title followed by the
  // field label.
  EXPECT_EQ(runtime.view().targets[1].reason, label);

  const std::uint64_t revision = set_current_text("안녕하세요 테스트");
  JobReply delivered = runtime.send(protocol::Deliver{2, std::nullopt, revision});
  ASSERT_TRUE(delivered) << delivered.error();
  // Keys reach the other program asynchronously, so its text is polled with wait_until instead of
  // read once.
  EXPECT_TRUE(wait_until([&] { return focused_text() == "안녕하세요 테스트"; })) << focused_text();
  EXPECT_EQ(runtime.view().message, delivered_message(2));
  EXPECT_EQ(runtime.view().targets[1].color, "green");
  // No delivery stays pending in the document once it has been accepted.
  EXPECT_FALSE(runtime.document().delivery);
  const corvane::HistoryEntry& entry = runtime.document().history.back();
  EXPECT_EQ(entry.status, kSlotDeliveryAccepted);
  EXPECT_EQ(entry.transcript.edited, "안녕하세요 테스트");
  ASSERT_TRUE(entry.target);
  EXPECT_EQ(entry.target->name, label);
  // targetInfo is checked only by its first line, which names the test program's binary.
  EXPECT_TRUE(entry.targetInfo.starts_with("프로그램: sayloom_target_app\n")) << entry.targetInfo;
  // Everything the delivery changed, history included, has been saved.
  EXPECT_EQ(*runtime.saved_document(), runtime.document());
}

TEST_F(RuntimeTargetsDesktopTest, ATextWithALineBreakAndATabIsPastedIntoTheTextView) {
  auto app = start_app("multi");
  // Slot 3 is captured from the multi-line field that start_app focused.
  ASSERT_TRUE(runtime.send(protocol::Capture{3}));
  // The check requires the field to end with exactly this text, tab and line break included.
  const std::string text = "첫째 줄\t탭 뒤\n둘째 줄 끝";
  const std::uint64_t revision = set_current_text(text);
  JobReply delivered = runtime.send(protocol::Deliver{3, std::nullopt, revision});
  ASSERT_TRUE(delivered) << delivered.error();
  EXPECT_TRUE(wait_until([&] { return focused_text() == text; })) << focused_text();
}

TEST_F(RuntimeTargetsDesktopTest, APasswordFieldIsRefusedWithItsMessage) {
  auto app = start_app("password");
  JobReply captured = runtime.send(protocol::Capture{4});
  // Capturing a password field fails, and the reply's error is the password-field message.
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error(), target::messages::kPasswordField);
  // Slot 4 is index 3: its status turns yellow with the capture-refused scope, and no locator is
  // stored for it.
  EXPECT_EQ(runtime.view().targets[3].color, "yellow");
  EXPECT_EQ(runtime.view().targets[3].scope, kCaptureRefusedScope);
  EXPECT_FALSE(runtime.document().slots[3].locator);
}

TEST_F(RuntimeTargetsDesktopTest, DeliveryWhileAModifierIsHeldSendsNoKeysAndLeavesNothingPending) {
  auto app = start_app("single");
  ASSERT_TRUE(runtime.send(protocol::Capture{2}));
  const std::uint64_t revision = set_current_text("가나다");
  JobReply delivered = [&] {
    // HeldKey keeps Control_L down only for the lambda's scope, so the delivery runs while a
    // modifier is held and the key is let go before the checks.
    platform::x11_test::HeldKey control("Control_L");
    return runtime.send(protocol::Deliver{2, std::nullopt, revision});
  }();
  const std::string held(target::messages::kModifierHeld);
  ASSERT_FALSE(delivered);
  EXPECT_EQ(delivered.error(), held);
  EXPECT_EQ(runtime.view().message, held);
  const protocol::Health& status = runtime.view().targets[1];
  EXPECT_EQ(status.color, "yellow");
  EXPECT_EQ(status.reason, held);
  EXPECT_EQ(status.scope, kHeldScope);
  // History records the withheld delivery as a fixed prefix followed by the modifier-held message.
  EXPECT_EQ(runtime.document().history.back().status, "전송 전 보류: " + held);
  EXPECT_FALSE(runtime.document().delivery);
  // The test program reports the length of its field as 0, so no key reached it.
  EXPECT_EQ(app->command("length"), "0");
}

TEST_F(RuntimeTargetsDesktopTest, CheckFindsTheFieldAgainAfterTheProgramRestarts) {
  auto app = start_app("single");
  ASSERT_TRUE(runtime.send(protocol::Capture{2}));
  // Copy of the saved document after capture, used to show that the later successful check saves
  // nothing new.
  const corvane::Document saved = *runtime.saved_document();
  // Stopping the program removes its window, so the saved locator has nothing to match.
  app->stop();

  // Closed: the check fails and the saved locator finds nothing.
  JobReply gone = runtime.send(protocol::CheckTarget{2});
  ASSERT_FALSE(gone);
  EXPECT_EQ(runtime.view().targets[1].color, "yellow");
  EXPECT_EQ(runtime.view().targets[1].scope, kCheckFailedScope);

  // Open again, with another field focused: found again from the locator, nothing saved.
  auto restarted = start_app("multi");
  JobReply found = runtime.send(protocol::CheckTarget{2});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(runtime.view().targets[1].color, "green");
  // The reason still names the single-line field although another field has the focus.
  EXPECT_EQ(runtime.view().targets[1].reason, std::string(kTitle) + " · 한 줄 입력");
  EXPECT_EQ(*runtime.saved_document(), saved);

  const std::uint64_t revision = set_current_text("다시 찾은 입력칸");
  ASSERT_TRUE(runtime.send(protocol::Deliver{2, std::nullopt, revision}));
  EXPECT_TRUE(wait_until([&] { return focused_text() == "다시 찾은 입력칸"; })) << focused_text();
}

}  // namespace
}  // namespace sayloom::runtime
