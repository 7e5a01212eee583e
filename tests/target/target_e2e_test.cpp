// The input-target engine end to end: a real GTK program, AT-SPI, XTest and the X clipboard.

#include <filesystem>

#include "desktop_fixture.h"
#include "platform/linux/x11_test_support.h"
#include "target/messages.h"

namespace sayloom::target_test {
namespace {

using target::deliver_text;
using target::refind_target;
using target::register_focused_target;
namespace messages = target::messages;

std::string m(std::string_view message) {
  return std::string(message);
}

constexpr char kTitle[] = "Sayloom 입력 시험";

class TargetE2eTest : public DesktopTest {
 protected:
  std::expected<std::string, std::string> register_slot(std::size_t index) {
    return register_focused_target(*engine, index, generation, generation.load());
  }
  std::expected<void, std::string> deliver(std::size_t index, const std::string& text, bool& sent) {
    return deliver_text(*engine, index, text, generation, generation.load(), sent);
  }
};

TEST_F(TargetE2eTest, RegistersChecksAndTypesHangulIntoASingleLineEntry) {
  auto app = start_app("single");
  ASSERT_EQ(register_slot(1), std::string(kTitle) + " · 한 줄 입력");
  const target::TargetBinding& binding = *engine->bindings[1];
  EXPECT_EQ(binding.locator.program, std::filesystem::canonical(target_app_path()).string());
  EXPECT_EQ(binding.locator.window, kTitle);
  EXPECT_EQ(binding.locator.automationId, "single");
  EXPECT_EQ(binding.locator.name, "한 줄 입력");
  EXPECT_EQ(binding.locator.className, "gtk");
  EXPECT_EQ(binding.locator.kind, platform::control_type::kEdit);
  EXPECT_EQ(binding.processId, static_cast<std::uint32_t>(app->pid()));
  EXPECT_TRUE(binding.description.starts_with(
      "프로그램: sayloom_target_app\n창 제목: " + std::string(kTitle) + "\n프로세스 ID: "))
      << binding.description;

  EXPECT_EQ(target::check_slot_target(*engine, 1), std::string(kTitle) + " · 한 줄 입력");

  bool sent = false;
  auto delivered = deliver(1, "안녕하세요 테스트", sent);
  ASSERT_TRUE(delivered.has_value()) << delivered.error();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(wait_until([&] { return text_of(1) == "안녕하세요 테스트"; })) << text_of(1);

  // Latin letters, digits and punctuation go through the same Unicode keysyms.
  ASSERT_TRUE(deliver(1, " ASCII 123 ~!@#$%^&*()_+ é", sent).has_value());
  EXPECT_TRUE(wait_until([&] {
    return text_of(1) == "안녕하세요 테스트 ASCII 123 ~!@#$%^&*()_+ é";
  })) << text_of(1);
}

TEST_F(TargetE2eTest, PastesATwoLineTextWithATabIntoTheTextView) {
  auto app = start_app("multi");
  ASSERT_EQ(register_slot(0), std::string(kTitle) + " · 여러 줄 입력");
  EXPECT_EQ(engine->bindings[0]->locator.kind, platform::control_type::kDocument);
  const std::string text = "첫째 줄\t탭 뒤\n둘째 줄 끝";
  bool sent = false;
  auto delivered = deliver(0, text, sent);
  ASSERT_TRUE(delivered.has_value()) << delivered.error();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(wait_until([&] { return text_of(0) == text; })) << text_of(0);
  // The clipboard keeps the text after the delivery.
  EXPECT_EQ(platform::x11_test::read_clipboard("UTF8_STRING"), text);
}

TEST_F(TargetE2eTest, RefusesPasswordAndReadOnlyFields) {
  auto app = start_app("password");
  EXPECT_EQ(register_slot(0).error(), m(messages::kPasswordField));
  ASSERT_EQ(app->command("focus readonly"), "ok");
  ASSERT_TRUE(wait_until([&] {
    auto focused = automation->focused_element();
    return focused && automation->automation_id(**focused) == "readonly";
  }));
  EXPECT_EQ(register_slot(0).error(), m(messages::kReadOnlyField));
  EXPECT_FALSE(engine->bindings[0].has_value());
}

TEST_F(TargetE2eTest, FindsTheFieldAgainAfterTheProgramRestarts) {
  auto app = start_app("single");
  ASSERT_TRUE(register_slot(2).has_value());
  corvane::TargetLocator saved = engine->bindings[2]->locator;
  app->stop();
  EXPECT_EQ(target::check_slot_target(*engine, 2).error(), m(messages::kWindowClosed));

  auto restarted = start_app("multi");
  auto found = refind_target(*engine, 2, saved);
  ASSERT_EQ(found, std::string(kTitle) + " · 한 줄 입력");
  EXPECT_EQ(engine->bindings[2]->locator, saved);
  EXPECT_EQ(engine->bindings[2]->processId, static_cast<std::uint32_t>(restarted->pid()));

  // The re-found binding works: the focus goes back to the single-line entry.
  bool sent = false;
  auto delivered = deliver(2, "다시 찾은 입력칸", sent);
  ASSERT_TRUE(delivered.has_value()) << delivered.error();
  EXPECT_TRUE(wait_until([&] { return text_of(2) == "다시 찾은 입력칸"; })) << text_of(2);
}

TEST_F(TargetE2eTest, TwoRunningCopiesAreNotGuessedBetween) {
  auto app = start_app("single");
  ASSERT_TRUE(register_slot(0).has_value());
  corvane::TargetLocator saved = engine->bindings[0]->locator;
  auto second = start_app("single");
  EXPECT_EQ(refind_target(*engine, 1, saved).error(), m(messages::kSeveralProgramWindows));
}

TEST_F(TargetE2eTest, DeliveryBringsTheRegisteredWindowBackToTheFront) {
  auto app = start_app("single");
  ASSERT_TRUE(register_slot(0).has_value());
  platform::WindowId window = engine->bindings[0]->window;

  // Another program comes to the front.
  auto other = std::make_unique<TargetAppProcess>(
      std::vector<std::string>{"--title", "다른 프로그램", "--focus", "single"});
  ASSERT_TRUE(wait_until([&] {
    auto active = automation->foreground_window();
    return active && automation->window_process_id(*active) == other->pid();
  }));
  bool sent = false;
  auto delivered = deliver(0, "앞으로", sent);
  ASSERT_TRUE(delivered.has_value()) << delivered.error();
  EXPECT_TRUE(wait_until([&] { return text_of(0) == "앞으로"; })) << text_of(0);
  EXPECT_EQ(automation->foreground_window(), window);

  // The registered window is minimised.
  platform::x11_test::minimize(window);
  ASSERT_TRUE(wait_until([&] { return automation->is_minimized(window); }));
  delivered = deliver(0, " 다시", sent);
  ASSERT_TRUE(delivered.has_value()) << delivered.error();
  EXPECT_TRUE(wait_until([&] { return text_of(0) == "앞으로 다시"; })) << text_of(0);
  EXPECT_FALSE(automation->is_minimized(window));
}

TEST_F(TargetE2eTest, DeliveryWhileAModifierIsHeldSendsNoKeys) {
  auto app = start_app("single");
  ASSERT_TRUE(register_slot(0).has_value());
  bool sent = false;
  {
    platform::x11_test::HeldKey control("Control_L");
    EXPECT_EQ(deliver(0, "가나다", sent).error(), m(messages::kModifierHeld));
  }
  EXPECT_FALSE(sent);
  EXPECT_EQ(text_of(0), "");
}

TEST_F(TargetE2eTest, DeliveryFocusesTheFieldAgainWithoutReplacingItsText) {
  auto app = start_app("single");
  ASSERT_TRUE(register_slot(0).has_value());
  bool sent = false;
  ASSERT_TRUE(deliver(0, "앞부분", sent).has_value());
  ASSERT_TRUE(wait_until([&] { return text_of(0) == "앞부분"; })) << text_of(0);
  // The user clicks into another field; the delivery moves the focus back. GTK selects an
  // entry's whole text when it is focused, which typing would replace.
  ASSERT_EQ(app->command("focus multi"), "ok");
  ASSERT_TRUE(wait_until([&] {
    auto focused = automation->focused_element();
    return focused && automation->automation_id(**focused) == "multi";
  }));
  ASSERT_TRUE(deliver(0, " 뒷부분", sent).has_value());
  EXPECT_TRUE(wait_until([&] { return text_of(0) == "앞부분 뒷부분"; })) << text_of(0);
}

}  // namespace
}  // namespace sayloom::target_test
