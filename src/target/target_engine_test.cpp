#include "target/target_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/testing/fake_automation.h"
#include "target/messages.h"

namespace sayloom::target {
namespace {

using platform::FakeAutomation;
using platform::FakeElementSpec;
using platform::control_type::kDocument;
using platform::control_type::kEdit;
using platform::control_type::kPane;
using platform::control_type::kText;
using Op = FakeAutomation::Op;
using NodeId = FakeAutomation::NodeId;

std::string m(std::string_view message) {
  return std::string(message);
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

// Texts of other programs longer than the engine keeps, and what is kept of each: Hangul (one
// UTF-16 unit each), characters outside the Basic Multilingual Plane (two units each, the last
// one cut in half) and a quarter mebibyte of control characters.
struct LongText {
  const char* name;
  std::string text;
  std::string cut;
};

std::vector<LongText> long_texts() {
  return {
      {"600 Hangul characters", repeat("창", 600), repeat("창", 511)},
      {"300 characters outside the BMP", repeat("😀", 300), repeat("😀", 255) + "\uFFFD"},
      {"256 KiB of U+0001", std::string(256 * 1024, '\x01'), std::string(511, '\x01')},
  };
}

FakeElementSpec field_spec() {
  FakeElementSpec spec;
  spec.name = "메시지";
  spec.automation_id = "message";
  spec.class_name = "gtk";
  spec.control_type = kEdit;
  return spec;
}

FakeElementSpec panel_spec() {
  FakeElementSpec spec;
  spec.control_type = kPane;
  spec.class_name = "gtk";
  spec.read_only = std::nullopt;
  spec.focusable = false;
  return spec;
}

// Members are public so that the case tables' lambdas can change the fixture's desktop.
class TargetEngineTest : public ::testing::Test {
 public:
  void SetUp() override { reset(); }

  // A fresh desktop with one window of process 42 holding a panel and the focused field; the
  // case tables call it again for each case.
  void reset() {
    desktop = std::make_shared<FakeAutomation>();
    clipboard = std::make_shared<platform::FakeClipboard>();
    keys = std::make_shared<platform::FakeKeyInput>(desktop.get(), clipboard.get());
    clock = std::make_shared<platform::FakeAutomationClock>();
    generation = 7;
    desktop->set_current_process(1);
    window = desktop->add_window(42, "채팅", "/usr/bin/chat");
    panel = desktop->add_element(desktop->window_node(window), panel_spec());
    field = desktop->add_element(panel, field_spec());
    desktop->focus(field);
    engine.reset();
    auto made = init_ui_automation({desktop, keys, clipboard, clock});
    ASSERT_TRUE(made.has_value());
    engine.emplace(std::move(*made));
  }

  std::expected<std::string, std::string> register_at(std::size_t index) {
    return register_focused_target(*engine, index, generation, generation.load());
  }

  std::expected<void, std::string> deliver(std::size_t index, std::string_view text, bool& sent) {
    return deliver_text(*engine, index, text, generation, generation.load(), sent);
  }

  std::shared_ptr<FakeAutomation> desktop;
  std::shared_ptr<platform::FakeClipboard> clipboard;
  std::shared_ptr<platform::FakeKeyInput> keys;
  std::shared_ptr<platform::FakeAutomationClock> clock;
  std::optional<TargetEngine> engine;
  std::atomic<std::uint64_t> generation{7};
  platform::WindowId window = 0;
  NodeId panel = 0;
  NodeId field = 0;
};

// --- init_ui_automation ---

TEST_F(TargetEngineTest, InitialisationMapsTheLayersFailures) {
  desktop->set_init_error(platform::AutomationInitError::kAccessibilityUnavailable);
  EXPECT_EQ(init_ui_automation({desktop, keys, clipboard, clock}).error(),
            m(messages::kAccessibilityInitFailed));
  desktop->set_init_error(platform::AutomationInitError::kAutomationUnavailable);
  EXPECT_EQ(init_ui_automation({desktop, keys, clipboard, clock}).error(),
            m(messages::kAutomationInitFailed));
  EXPECT_EQ(init_ui_automation({nullptr, keys, clipboard, clock}).error(),
            m(messages::kAutomationInitFailed));
}

TEST_F(TargetEngineTest, ASecondInitialisationGivesAnIndependentEngine) {
  auto second = init_ui_automation({desktop, keys, clipboard, clock});
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(register_at(0).has_value());
  EXPECT_TRUE(engine->bindings[0].has_value());
  EXPECT_FALSE(second->bindings[0].has_value());
}

// --- validate_element ---

TEST_F(TargetEngineTest, EditableFieldTestDecidesByTheFirstFailingStep) {
  struct Case {
    const char* name;
    std::function<void(FakeElementSpec&)> change;
    std::optional<Op> failing;
    std::optional<std::string_view> message;  // none: the field passes
  };
  const Case cases[] = {
      {"an edit box", [](FakeElementSpec&) {}, {}, {}},
      {"password before anything else, even disabled",
       [](FakeElementSpec& s) {
         s.password = true;
         s.enabled = false;
       },
       {},
       messages::kPasswordField},
      {"password unreadable", [](FakeElementSpec&) {}, Op::kIsPassword,
       messages::kElementCheckFailed},
      {"disabled", [](FakeElementSpec& s) { s.enabled = false; }, {}, messages::kNotKeyboardTarget},
      {"enabled unreadable", [](FakeElementSpec&) {}, Op::kIsEnabled,
       messages::kElementCheckFailed},
      {"not focusable",
       [](FakeElementSpec& s) { s.focusable = false; },
       {},
       messages::kNotKeyboardTarget},
      {"focusable unreadable", [](FakeElementSpec&) {}, Op::kIsKeyboardFocusable,
       messages::kElementCheckFailed},
      {"kind unreadable", [](FakeElementSpec&) {}, Op::kControlType, messages::kKindUnreadable},
      {"read-only value",
       [](FakeElementSpec& s) { s.read_only = true; },
       {},
       messages::kReadOnlyField},
      {"read-only flag unreadable", [](FakeElementSpec&) {}, Op::kValueReadOnly,
       messages::kEditableUnreadable},
      {"an editable combo box with a value",
       [](FakeElementSpec& s) { s.control_type = platform::control_type::kComboBox; },
       {},
       {}},
      {"an edit box without a value interface",
       [](FakeElementSpec& s) { s.read_only = std::nullopt; },
       {},
       {}},
      {"a document without a value interface",
       [](FakeElementSpec& s) {
         s.read_only = std::nullopt;
         s.control_type = kDocument;
       },
       {},
       {}},
      {"a text without a value interface",
       [](FakeElementSpec& s) {
         s.read_only = std::nullopt;
         s.control_type = kText;
       },
       {},
       messages::kNotEditableField},
      {"a pane without a value interface",
       [](FakeElementSpec& s) {
         s.read_only = std::nullopt;
         s.control_type = kPane;
       },
       {},
       messages::kNotEditableField},
  };
  for (const Case& c : cases) {
    FakeElementSpec spec = field_spec();
    c.change(spec);
    NodeId node = desktop->add_element(panel, spec);
    desktop->focus(node);
    auto element = desktop->focused_element();
    ASSERT_TRUE(element.has_value());
    if (c.failing) {
      desktop->fail(*c.failing, 1);
    }
    auto result = validate_element(*desktop, **element);
    if (c.message) {
      EXPECT_EQ(result.error(), m(*c.message)) << c.name;
    } else {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
    }
    if (c.failing) {
      desktop->fail(*c.failing, 0);
    }
  }
}

// --- check_slot_target ---

TEST_F(TargetEngineTest, CheckReturnsTheLabelOfALiveBinding) {
  ASSERT_EQ(register_at(2), "채팅 · 메시지");
  EXPECT_EQ(check_slot_target(*engine, 2), "채팅 · 메시지");
}

TEST_F(TargetEngineTest, CheckReportsWhatChangedAndKeepsTheBinding) {
  struct Case {
    const char* name;
    std::function<void(TargetEngineTest&)> change;
    std::string_view message;
  };
  const Case cases[] = {
      {"window closed", [](TargetEngineTest& t) { t.desktop->close_window(t.window); },
       messages::kWindowClosed},
      {"window id reused by another process",
       [](TargetEngineTest& t) { t.desktop->set_window_process(t.window, 99); },
       messages::kProcessChanged},
      {"field gone", [](TargetEngineTest& t) { t.desktop->remove_element(t.field); },
       messages::kFieldGone},
      {"field now in another process",
       [](TargetEngineTest& t) { t.desktop->element(t.field).process = 77; },
       messages::kProcessChanged},
      {"field became read-only",
       [](TargetEngineTest& t) { t.desktop->element(t.field).read_only = true; },
       messages::kReadOnlyField},
  };
  for (const Case& c : cases) {
    SetUp();
    ASSERT_TRUE(register_at(0).has_value()) << c.name;
    c.change(*this);
    EXPECT_EQ(check_slot_target(*engine, 0).error(), m(c.message)) << c.name;
    EXPECT_TRUE(engine->bindings[0].has_value()) << c.name;
  }
  EXPECT_EQ(check_slot_target(*engine, 4).error(), m(messages::kNoBinding));
}

// --- register_focused_target ---

TEST_F(TargetEngineTest, RegistrationBindsTheFocusedField) {
  ASSERT_EQ(register_at(1), "채팅 · 메시지");
  const TargetBinding& binding = *engine->bindings[1];
  EXPECT_EQ(binding.label, "채팅 · 메시지");
  EXPECT_EQ(binding.description,
            "프로그램: chat\n창 제목: 채팅\n프로세스 ID: 42\n입력 영역: 메시지\n"
            "위치: 화면 좌표 (10, 20) · 300 × 30 px");
  EXPECT_EQ(binding.locator,
            (corvane::TargetLocator{"/usr/bin/chat", "채팅", "message", "메시지", "gtk", kEdit}));
  EXPECT_EQ(binding.window, window);
  EXPECT_EQ(binding.processId, 42u);
  EXPECT_EQ(FakeAutomation::node_of(*binding.element), field);
}

TEST_F(TargetEngineTest, RegistrationOfAFieldWithoutNameOrTitleUsesTheFallbacks) {
  desktop->element(field).name = "";
  desktop->element(field).rect = std::nullopt;
  desktop->set_title(window, "");
  desktop->set_program(42, std::unexpected(platform::ProcessPathError::kQueryFailed));
  EXPECT_EQ(register_at(0).error(), m(messages::kProgramPathQuery));

  desktop->set_program(42, "/usr/bin/chat");
  ASSERT_EQ(register_at(0), " · 입력칸");
  EXPECT_EQ(engine->bindings[0]->description,
            "프로그램: chat\n창 제목: \n프로세스 ID: 42\n입력 영역: 이름 없는 입력칸\n"
            "위치: 입력 영역 좌표 확인 불가");
  EXPECT_EQ(engine->bindings[0]->locator.name, "");
  EXPECT_EQ(engine->bindings[0]->locator.window, "");
}

TEST_F(TargetEngineTest, RegistrationCutsALongTitle) {
  std::string title;
  for (int i = 0; i < 600; ++i) {
    title += "창";
  }
  desktop->set_title(window, title);
  ASSERT_TRUE(register_at(0).has_value());
  std::string cut;
  for (int i = 0; i < 511; ++i) {
    cut += "창";
  }
  EXPECT_EQ(engine->bindings[0]->locator.window, cut);
  EXPECT_EQ(engine->bindings[0]->label, cut + " · 메시지");
}

// A field's name, id and toolkit name come from another program at any size: each is kept, shown
// and saved only as far as a window title is.
TEST_F(TargetEngineTest, RegistrationCutsEveryTextOfTheOtherProgram) {
  for (const LongText& t : long_texts()) {
    struct Case {
      const char* what;
      std::function<void(FakeElementSpec&)> change;
      corvane::TargetLocator locator;
      std::string shown_name;
    };
    const Case cases[] = {
        {"name",
         [&](FakeElementSpec& s) { s.name = t.text; },
         {"/usr/bin/chat", "채팅", "message", t.cut, "gtk", kEdit},
         t.cut},
        {"id",
         [&](FakeElementSpec& s) { s.automation_id = t.text; },
         {"/usr/bin/chat", "채팅", t.cut, "메시지", "gtk", kEdit},
         "메시지"},
        {"toolkit name",
         [&](FakeElementSpec& s) { s.class_name = t.text; },
         {"/usr/bin/chat", "채팅", "message", "메시지", t.cut, kEdit},
         "메시지"},
    };
    for (const Case& c : cases) {
      SetUp();
      c.change(desktop->element(field));
      auto label = register_at(0);
      ASSERT_TRUE(label.has_value()) << t.name << ", " << c.what << ": " << label.error();
      const TargetBinding& binding = *engine->bindings[0];
      EXPECT_EQ(*label, "채팅 · " + c.shown_name) << t.name << ", " << c.what;
      EXPECT_EQ(binding.label, *label) << t.name << ", " << c.what;
      EXPECT_EQ(binding.description, "프로그램: chat\n창 제목: 채팅\n프로세스 ID: 42\n입력 영역: " +
                                         c.shown_name + "\n위치: 화면 좌표 (10, 20) · 300 × 30 px")
          << t.name << ", " << c.what;
      EXPECT_EQ(binding.locator, c.locator) << t.name << ", " << c.what;
      EXPECT_EQ(check_slot_target(*engine, 0), *label) << t.name << ", " << c.what;
    }
  }
}

// A registration by shortcut starts while the shortcut's keys are down; on X11 the other program
// has no focus until they are let go and takes it back a moment later.
TEST_F(TargetEngineTest, RegistrationWaitsForHeldKeysAndForTheFocusToComeBack) {
  desktop->hold_keys(30);
  desktop->delay_focus(20);
  auto label = register_at(0);
  ASSERT_TRUE(label.has_value()) << label.error();
  EXPECT_EQ(FakeAutomation::node_of(*engine->bindings[0]->element), field);
  EXPECT_EQ(clock->sleeps(), 50);
}

TEST_F(TargetEngineTest, RegistrationGivesUpOnAFocusThatNeverComesWithinItsTime) {
  desktop->hold_keys(1000);
  desktop->delay_focus(1000);
  auto start = clock->now();
  EXPECT_EQ(register_at(0).error(), m(messages::kFocusUnreadable));
  EXPECT_LE(clock->now() - start, std::chrono::seconds(3));
  EXPECT_FALSE(engine->bindings[0].has_value());
}

TEST_F(TargetEngineTest, RegistrationRefusesWhatItCannotProve) {
  struct Case {
    const char* name;
    std::function<void(TargetEngineTest&)> change;
    std::string_view message;
  };
  const Case cases[] = {
      {"no foreground window", [](TargetEngineTest& t) { t.desktop->set_foreground(std::nullopt); },
       messages::kNoForegroundWindow},
      {"the focus is in this program",
       [](TargetEngineTest& t) { t.desktop->set_current_process(42); }, messages::kOwnWindow},
      {"focus unreadable", [](TargetEngineTest& t) { t.desktop->fail(Op::kFocusedElement); },
       messages::kFocusUnreadable},
      {"no focus at all", [](TargetEngineTest& t) { t.desktop->clear_focus(); },
       messages::kFocusUnreadable},
      {"process unreadable", [](TargetEngineTest& t) { t.desktop->fail(Op::kProcessId, 1); },
       messages::kTargetProcessUnreadable},
      {"a child process's field embedded in the window",
       [](TargetEngineTest& t) { t.desktop->element(t.field).process = 43; },
       messages::kProcessMismatch},
      {"a password field", [](TargetEngineTest& t) { t.desktop->element(t.field).password = true; },
       messages::kPasswordField},
      {"a read-only field",
       [](TargetEngineTest& t) { t.desktop->element(t.field).read_only = true; },
       messages::kReadOnlyField},
      {"focus unreadable at the re-check",
       [](TargetEngineTest& t) {
         int calls = 0;
         t.desktop->before_call = [&t, calls](Op op) mutable {
           if (op == Op::kFocusedElement && ++calls == 2) {
             t.desktop->fail(Op::kFocusedElement, 1);
           }
         };
       },
       messages::kFocusRecheckFailed},
      {"cancelled meanwhile",
       [](TargetEngineTest& t) {
         t.desktop->before_call = [&t](Op op) {
           if (op == Op::kBoundingRect) {
             ++t.generation;
           }
         };
       },
       messages::kRegistrationOvertaken},
      {"more than three seconds",
       [](TargetEngineTest& t) {
         t.desktop->before_call = [&t](Op op) {
           if (op == Op::kBoundingRect) {
             t.clock->advance(std::chrono::milliseconds(3001));
           }
         };
       },
       messages::kRegistrationOvertaken},
      {"another window came to the front",
       [](TargetEngineTest& t) {
         auto other = t.desktop->add_window(50, "다른 창", "/usr/bin/other");
         t.desktop->before_call = [&t, other](Op op) {
           if (op == Op::kBoundingRect) {
             t.desktop->set_foreground(other);
           }
         };
       },
       messages::kRegistrationOvertaken},
      {"the focus moved to another field",
       [](TargetEngineTest& t) {
         NodeId other = t.desktop->add_element(t.panel, field_spec());
         t.desktop->before_call = [&t, other](Op op) {
           if (op == Op::kBoundingRect) {
             t.desktop->focus(other);
           }
         };
       },
       messages::kRegistrationOvertaken},
      {"the comparison failed", [](TargetEngineTest& t) { t.desktop->fail(Op::kSameElement, 1); },
       messages::kRegistrationCompareFailed},
      {"program path inaccessible",
       [](TargetEngineTest& t) {
         t.desktop->set_program(42, std::unexpected(platform::ProcessPathError::kOpenFailed));
       },
       messages::kProgramPathAccess},
      {"id unreadable", [](TargetEngineTest& t) { t.desktop->fail(Op::kAutomationId, 1); },
       messages::kIdUnreadable},
      {"name unreadable at the strict read",
       [](TargetEngineTest& t) {
         int calls = 0;
         t.desktop->before_call = [&t, calls](Op op) mutable {
           if (op == Op::kName && ++calls == 2) {
             t.desktop->fail(Op::kName, 1);
           }
         };
       },
       messages::kNameUnreadable},
      {"class unreadable", [](TargetEngineTest& t) { t.desktop->fail(Op::kClassName, 1); },
       messages::kClassUnreadable},
      {"kind unreadable for the locator",
       [](TargetEngineTest& t) {
         int calls = 0;
         t.desktop->before_call = [&t, calls](Op op) mutable {
           if (op == Op::kControlType && ++calls == 2) {
             t.desktop->fail(Op::kControlType, 1);
           }
         };
       },
       messages::kKindUnreadableForLocator},
  };
  for (const Case& c : cases) {
    SetUp();
    // An earlier binding stays untouched by a failed registration.
    ASSERT_TRUE(register_at(3).has_value()) << c.name;
    c.change(*this);
    EXPECT_EQ(register_at(3).error(), m(c.message)) << c.name;
    desktop->before_call = nullptr;
    ASSERT_TRUE(engine->bindings[3].has_value()) << c.name;
    EXPECT_EQ(engine->bindings[3]->label, "채팅 · 메시지") << c.name;
  }
}

TEST_F(TargetEngineTest, RegistrationAtExactlyThreeSecondsStillSucceeds) {
  desktop->before_call = [&](Op op) {
    if (op == Op::kBoundingRect) {
      clock->advance(std::chrono::seconds(3));
    }
  };
  EXPECT_TRUE(register_at(0).has_value());
}

TEST_F(TargetEngineTest, RegistrationUsesTheTicketItWasGiven) {
  ++generation;
  EXPECT_EQ(register_focused_target(*engine, 0, generation, generation.load() - 1).error(),
            m(messages::kRegistrationOvertaken));
}

TEST_F(TargetEngineTest, TheSameFieldMayBeRegisteredIntoTwoSlots) {
  ASSERT_TRUE(register_at(0).has_value());
  ASSERT_TRUE(register_at(1).has_value());
  engine->bindings[0].reset();
  EXPECT_EQ(check_slot_target(*engine, 1), "채팅 · 메시지");
}

// --- refind_target ---

class RefindTest : public TargetEngineTest {
 public:
  corvane::TargetLocator saved{"/usr/bin/chat", "채팅", "message", "메시지", "gtk", kEdit};
};

TEST_F(RefindTest, FindsTheFieldAgainFromItsLocator) {
  auto found = refind_target(*engine, 2, saved);
  ASSERT_EQ(found, "채팅 · 메시지");
  const TargetBinding& binding = *engine->bindings[2];
  EXPECT_EQ(binding.locator, saved);
  EXPECT_EQ(binding.description, "채팅 · 메시지");
  EXPECT_EQ(binding.window, window);
  EXPECT_EQ(binding.processId, 42u);
  EXPECT_EQ(FakeAutomation::node_of(*binding.element), field);
}

TEST_F(RefindTest, AnEmptySavedNameLeavesTheLabelEndingWithTheSeparator) {
  desktop->element(field).name = "";
  saved.name = "";
  EXPECT_EQ(refind_target(*engine, 0, saved), "채팅 · ");
}

TEST_F(RefindTest, MatchesTheCodeEditorsWindowByItsFolder) {
  auto editor =
      desktop->add_window(60, "\u25CF b.md - proj - Visual Studio Code", "/usr/share/code/code");
  FakeElementSpec spec = field_spec();
  spec.class_name = "ProseMirror ProseMirror-focused";
  desktop->add_element(desktop->window_node(editor), spec);
  corvane::TargetLocator locator{"/usr/share/code/code",
                                 "a.txt - proj - Visual Studio Code",
                                 "message",
                                 "메시지",
                                 "ProseMirror",
                                 kEdit};
  EXPECT_EQ(refind_target(*engine, 0, locator), "a.txt - proj - Visual Studio Code · 메시지");

  // The same titles from another program do not match by folder.
  desktop->set_program(60, "/usr/bin/notcode");
  locator.program = "/usr/bin/notcode";
  EXPECT_EQ(refind_target(*engine, 0, locator).error(), m(messages::kProgramWindowNotFound));
}

TEST_F(RefindTest, RefusesToGuess) {
  struct Case {
    const char* name;
    std::function<void(RefindTest&)> change;
    std::string_view message;
  };
  const Case cases[] = {
      {"window list unreadable", [](RefindTest& t) { t.desktop->fail(Op::kTopLevelWindows, 1); },
       messages::kWindowListUnreadable},
      {"no window with that title", [](RefindTest& t) { t.saved.window = "다른 제목"; },
       messages::kProgramWindowNotFound},
      {"the title but another program", [](RefindTest& t) { t.saved.program = "/usr/bin/other"; },
       messages::kProgramWindowNotFound},
      {"the program path unreadable: skipped",
       [](RefindTest& t) {
         t.desktop->set_program(42, std::unexpected(platform::ProcessPathError::kOpenFailed));
       },
       messages::kProgramWindowNotFound},
      {"the program running twice with the same title",
       [](RefindTest& t) { t.desktop->add_window(43, "채팅", "/usr/bin/chat"); },
       messages::kSeveralProgramWindows},
      {"a window's process unreadable", [](RefindTest& t) { t.desktop->fail(Op::kProcessId, 1); },
       messages::kProcessUnreadable},
      {"the window handle unreadable", [](RefindTest& t) { t.desktop->fail(Op::kNativeWindow, 1); },
       messages::kWindowHandleUnreadable},
      {"no such field", [](RefindTest& t) { t.saved.automationId = "other"; },
       messages::kFieldNotFound},
      {"the field became read-only",
       [](RefindTest& t) { t.desktop->element(t.field).read_only = true; },
       messages::kFieldNotFound},
      {"the class name unreadable", [](RefindTest& t) { t.desktop->fail(Op::kClassName); },
       messages::kFieldNotFound},
      {"two identical fields", [](RefindTest& t) { t.desktop->add_element(t.panel, field_spec()); },
       messages::kSeveralElements},
  };
  for (const Case& c : cases) {
    SetUp();
    saved = corvane::TargetLocator{"/usr/bin/chat", "채팅", "message", "메시지", "gtk", kEdit};
    c.change(*this);
    EXPECT_EQ(refind_target(*engine, 0, saved).error(), m(c.message)) << c.name;
    EXPECT_FALSE(engine->bindings[0].has_value()) << c.name;
    desktop->fail(Op::kClassName, 0);
  }
}

// The live texts are cut before they are compared, and so are the saved ones: a field whose texts
// are longer than what is kept is found again, from a locator saved cut as from one saved whole
// before texts were cut.
TEST_F(RefindTest, FindsAFieldWhoseTextsAreLongerThanWhatIsKept) {
  for (const LongText& t : long_texts()) {
    struct Case {
      const char* what;
      std::function<void(RefindTest&, const std::string&)> live;
      std::function<void(corvane::TargetLocator&, const std::string&)> saved;
    };
    const Case cases[] = {
        {"name",
         [](RefindTest& r, const std::string& text) { r.desktop->element(r.field).name = text; },
         [](corvane::TargetLocator& l, const std::string& text) { l.name = text; }},
        {"id",
         [](RefindTest& r, const std::string& text) {
           r.desktop->element(r.field).automation_id = text;
         },
         [](corvane::TargetLocator& l, const std::string& text) { l.automationId = text; }},
        {"toolkit name",
         [](RefindTest& r, const std::string& text) {
           r.desktop->element(r.field).class_name = text;
         },
         [](corvane::TargetLocator& l, const std::string& text) { l.className = text; }},
        {"window title",
         [](RefindTest& r, const std::string& text) { r.desktop->set_title(r.window, text); },
         [](corvane::TargetLocator& l, const std::string& text) { l.window = text; }},
    };
    for (const Case& c : cases) {
      for (bool saved_whole : {false, true}) {
        SetUp();
        c.live(*this, t.text);
        corvane::TargetLocator locator = saved;
        c.saved(locator, saved_whole ? t.text : t.cut);
        const std::string window_title = std::string(c.what) == "window title" ? t.cut : "채팅";
        const std::string name = std::string(c.what) == "name" ? t.cut : "메시지";
        auto found = refind_target(*engine, 1, locator);
        ASSERT_TRUE(found.has_value()) << t.name << ", " << c.what << ", saved "
                                       << (saved_whole ? "whole" : "cut") << ": " << found.error();
        EXPECT_EQ(*found, window_title + " · " + name) << t.name << ", " << c.what;
        EXPECT_EQ(engine->bindings[1]->description, *found) << t.name << ", " << c.what;
        EXPECT_EQ(FakeAutomation::node_of(*engine->bindings[1]->element), field);
      }
    }
  }
}

// What is kept of two texts that differ only beyond the cut is the same: the locator no longer
// tells the two fields apart, and the re-find refuses to pick one.
TEST_F(RefindTest, TwoFieldsAlikeInWhatIsKeptAreTwoMatches) {
  FakeElementSpec twin = field_spec();
  twin.name = repeat("창", 511) + "둘";
  desktop->element(field).name = repeat("창", 511) + "하나";
  desktop->add_element(panel, twin);
  saved.name = repeat("창", 511) + "하나";
  EXPECT_EQ(refind_target(*engine, 0, saved).error(), m(messages::kSeveralElements));
}

TEST_F(RefindTest, AWindowWhoseNameCannotBeReadMatchesOnlyAnEmptySavedTitle) {
  desktop->set_title(window, "");
  saved.window = "";
  desktop->fail(Op::kName, 1);  // the window's name; the field's name reads fine later
  EXPECT_TRUE(refind_target(*engine, 0, saved).has_value());
}

TEST_F(RefindTest, StopsAtTheSearchLimits) {
  // 4,001 plain elements beside the field: the whole window is searched, so even a window
  // whose field comes first ends at a limit.
  FakeElementSpec plain = panel_spec();
  NodeId wide = desktop->add_element(panel, plain);
  for (int i = 0; i < 4001; ++i) {
    desktop->add_element(wide, plain);
  }
  EXPECT_EQ(refind_target(*engine, 0, saved).error(), m(messages::kSearchTimeout));

  SetUp();
  NodeId deep = panel;
  for (int i = 0; i < 4001; ++i) {
    deep = desktop->add_element(deep, plain);
  }
  EXPECT_EQ(refind_target(*engine, 0, saved).error(), m(messages::kSearchLimit));
}

TEST_F(RefindTest, StopsAfterThreeSeconds) {
  desktop->before_call = [&](Op op) {
    if (op == Op::kFirstChild) {
      clock->advance(std::chrono::seconds(2));
    }
  };
  EXPECT_EQ(refind_target(*engine, 0, saved).error(), m(messages::kSearchTimeout));
}

// A child list that cannot be read leaves part of the window unsearched, and there a second
// match may stand: the re-find then never accepts the one it found. Time that runs out (each
// call to the other program fails once it has) ends it with the search-limit message, which the
// finished search of such a tree would have given too.
TEST_F(RefindTest, NeverAcceptsAMatchFromASearchItCouldNotFinish) {
  struct Case {
    const char* name;
    std::function<void(RefindTest&)> change;
    std::string_view message;
  };
  // The n-th read of a child list fails.
  auto nth_read_fails = [](RefindTest& t, Op read, int n) {
    t.desktop->before_call = [&t, read, n, count = 0](Op op) mutable {
      if (op == read && ++count == n) {
        t.desktop->fail(op, 1);
      }
    };
  };
  // Moves the field into a new panel behind everything else in the window, so that it is found
  // first, and returns the panel it left: what hangs there is searched after the match.
  auto after_the_field = [](RefindTest& t) {
    t.desktop->remove_element(t.field);
    NodeId last = t.desktop->add_element(t.desktop->window_node(t.window), panel_spec());
    t.field = t.desktop->add_element(last, field_spec());
    return t.panel;
  };
  // Every child list read from the `reads`-th on fails, while the re-find's own three seconds
  // have not run out: a request whose check came first shares one call limit with the search.
  auto calls_fail_from = [](RefindTest& t, int reads) {
    t.desktop->before_call = [&t, reads, count = 0](Op op) mutable {
      if (op == Op::kFirstChild && ++count >= reads) {
        t.desktop->fail(op, 1);
      }
    };
  };
  // Each child list costs a millisecond to start reading, and fails to be read once three
  // seconds have passed.
  auto slow_reads = [](RefindTest& t) {
    const auto start = t.clock->now();
    t.desktop->before_call = [&t, start](Op op) {
      if (op != Op::kFirstChild) {
        return;
      }
      t.clock->advance(std::chrono::milliseconds(1));
      if (t.clock->now() - start > std::chrono::seconds(3)) {
        t.desktop->fail(op, 1);
      }
    };
  };
  const Case cases[] = {
      {"a panel with a second field cannot list its children",
       [nth_read_fails](RefindTest& t) {
         // The window's last child is searched first: its list is the second read.
         NodeId other = t.desktop->add_element(t.desktop->window_node(t.window), panel_spec());
         t.desktop->add_element(other, field_spec());
         nth_read_fails(t, Op::kFirstChild, 2);
       },
       messages::kSearchLimit},
      {"the list of the field's siblings breaks off",
       [nth_read_fails](RefindTest& t) {
         t.desktop->add_element(t.panel, field_spec());
         nth_read_fails(t, Op::kNextSibling, 2);
       },
       messages::kSearchLimit},
      {"a second match beside an unreadable list",
       [nth_read_fails](RefindTest& t) {
         t.desktop->add_element(t.panel, field_spec());
         NodeId broken = t.desktop->add_element(t.panel, panel_spec());
         t.desktop->add_element(broken, panel_spec());
         // The window, the field's panel, then the panel's last child.
         nth_read_fails(t, Op::kFirstChild, 3);
       },
       messages::kSeveralElements},
      {"no match where the lists could be read",
       [nth_read_fails](RefindTest& t) { nth_read_fails(t, Op::kFirstChild, 1); },
       messages::kFieldNotFound},
      {"an element that is its own child, the calls failing later",
       [after_the_field, calls_fail_from](RefindTest& t) {
         NodeId loop = t.desktop->add_element(after_the_field(t), panel_spec());
         t.desktop->add_child_link(loop, loop);
         calls_fail_from(t, 100);
       },
       messages::kSearchLimit},
      {"an element that is its own child, time running out",
       [after_the_field, slow_reads](RefindTest& t) {
         NodeId loop = t.desktop->add_element(after_the_field(t), panel_spec());
         t.desktop->add_child_link(loop, loop);
         slow_reads(t);
       },
       messages::kSearchLimit},
      {"5,000 levels deep, time running out",
       [after_the_field, slow_reads](RefindTest& t) {
         NodeId deep = after_the_field(t);
         for (int i = 0; i < 5000; ++i) {
           deep = t.desktop->add_element(deep, panel_spec());
         }
         slow_reads(t);
       },
       messages::kSearchLimit},
      {"time running out before the field is reached",
       [](RefindTest& t) {
         t.desktop->before_call = [&t, count = 0](Op op) mutable {
           // The field's panel lists its children after three seconds.
           if (op == Op::kFirstChild && ++count == 2) {
             t.clock->advance(std::chrono::milliseconds(3001));
             t.desktop->fail(op, 1);
           }
         };
       },
       messages::kSearchLimit},
  };
  for (const Case& c : cases) {
    SetUp();
    c.change(*this);
    auto result = refind_target(*engine, 0, saved);
    desktop->before_call = nullptr;
    EXPECT_EQ(result.has_value() ? "accepted: " + *result : result.error(), m(c.message)) << c.name;
    EXPECT_FALSE(engine->bindings[0].has_value()) << c.name;
  }
}

TEST_F(RefindTest, AFailingFinalCheckKeepsTheNewBinding) {
  desktop->before_call = [&](Op op) {
    if (op == Op::kNativeWindow) {
      desktop->set_window_process(window, 99);
      desktop->element(field).process = 42;
    }
  };
  EXPECT_EQ(refind_target(*engine, 0, saved).error(), m(messages::kProcessChanged));
  EXPECT_TRUE(engine->bindings[0].has_value());
}

// --- deliver_text ---

class DeliverTest : public TargetEngineTest {
 protected:
  void SetUp() override {
    reset();
    ASSERT_TRUE(register_at(0).has_value());
  }
};

TEST_F(DeliverTest, TypesAOneLineText) {
  bool sent = false;
  ASSERT_TRUE(deliver(0, "안녕하세요 테스트", sent).has_value());
  EXPECT_TRUE(sent);
  EXPECT_EQ(desktop->element(field).text, "안녕하세요 테스트");
  ASSERT_EQ(keys->sends().size(), 1u);
  EXPECT_EQ(keys->sends()[0].events.size(), 18u);
  EXPECT_EQ(keys->sends()[0].target, window);
  EXPECT_FALSE(clipboard->text().has_value());
}

TEST_F(DeliverTest, PastesATextWithLineBreaksOrTabs) {
  bool sent = false;
  ASSERT_TRUE(deliver(0, "첫 줄\t탭\r\n둘째 줄", sent).has_value());
  EXPECT_TRUE(sent);
  EXPECT_EQ(clipboard->text(), "첫 줄\t탭\r\n둘째 줄");
  ASSERT_EQ(keys->sends().size(), 1u);
  EXPECT_EQ(keys->sends()[0].events.size(), 4u);
  EXPECT_EQ(desktop->element(field).text, "첫 줄\t탭\r\n둘째 줄");
}

TEST_F(DeliverTest, BringsAMinimisedWindowBackAndFocusesTheField) {
  NodeId other = desktop->add_element(panel, field_spec());
  desktop->focus(other);
  desktop->set_minimized(window, true);
  bool sent = false;
  ASSERT_TRUE(deliver(0, "글", sent).has_value());
  EXPECT_EQ(desktop->restores(), 1);
  EXPECT_EQ(desktop->focused_node(), field);
  EXPECT_EQ(desktop->element(field).text, "글");
  EXPECT_EQ(desktop->element(other).text, "");
}

TEST_F(DeliverTest, WaitsForEveryKeyToBeReleasedWithinTheBudget) {
  desktop->hold_keys(50);  // released after 0.5 s
  bool sent = false;
  ASSERT_TRUE(deliver(0, "가", sent).has_value());
  EXPECT_EQ(clock->sleeps(), 50);
}

TEST_F(DeliverTest, RefusesBeforeAnyKeyIsSent) {
  struct Case {
    const char* name;
    std::function<void(DeliverTest&)> change;
    std::string text;
    std::string_view message;
  };
  const Case cases[] = {
      {"window closed", [](DeliverTest& t) { t.desktop->close_window(t.window); }, "가",
       messages::kWindowClosed},
      {"empty text", [](DeliverTest&) {}, "", messages::kNothingToType},
      {"a NUL character", [](DeliverTest&) {}, std::string("가\0나", 7), messages::kNulCharacter},
      {"a modifier held for more than three seconds",
       [](DeliverTest& t) { t.desktop->hold_keys(1000); }, "가", messages::kModifierHeld},
      {"cancelled while a modifier is held",
       [](DeliverTest& t) {
         t.desktop->hold_keys(1000);
         t.desktop->before_call = [&t](Op op) {
           if (op == Op::kKeyHeld && t.clock->sleeps() == 5) {
             ++t.generation;
           }
         };
       },
       "가", messages::kModifierHeld},
      {"the field cannot be focused", [](DeliverTest& t) { t.desktop->fail(Op::kSetFocus, 1); },
       "가", messages::kFocusRestoreFailed},
      {"the focus cannot be read",
       [](DeliverTest& t) {
         t.desktop->set_focus_works(false);
         t.desktop->clear_focus();
       },
       "가", messages::kFocusCheckFailed},
      {"another window stays in front",
       [](DeliverTest& t) {
         NodeId other = t.desktop->add_element(
             t.desktop->window_node(t.desktop->add_window(50, "다른 창", "/usr/bin/other")),
             field_spec());
         t.desktop->focus(other);
         t.desktop->set_activation_works(false);
         t.desktop->set_focus_works(false);
       },
       "가", messages::kFocusElsewhere},
      {"the focus stays on another field",
       [](DeliverTest& t) {
         t.desktop->focus(t.desktop->add_element(t.panel, field_spec()));
         t.desktop->set_focus_works(false);
       },
       "가", messages::kFocusElsewhere},
      {"the comparison fails", [](DeliverTest& t) { t.desktop->fail(Op::kSameElement); }, "가",
       messages::kTargetCompareFailed},
      {"the clipboard is busy",
       [](DeliverTest& t) { t.clipboard->fail_with(platform::ClipboardError::kBusy); }, "a\nb",
       messages::kClipboardBusy},
      {"the clipboard owner is missing",
       [](DeliverTest& t) { t.clipboard->fail_with(platform::ClipboardError::kOwnerUnavailable); },
       "a\nb", messages::kClipboardOwnerFailed},
      {"the clipboard refuses the text",
       [](DeliverTest& t) { t.clipboard->fail_with(platform::ClipboardError::kNotSet); }, "a\tb",
       messages::kClipboardNotSet},
      {"cancelled before the final check",
       [](DeliverTest& t) {
         int calls = 0;
         t.desktop->before_call = [&t, calls](Op op) mutable {
           if (op == Op::kSameElement && ++calls == 2) {
             ++t.generation;
           }
         };
       },
       "가", messages::kCancelledOrTimedOut},
      {"the budget ran out before the final check",
       [](DeliverTest& t) {
         t.desktop->before_call = [&t](Op op) {
           if (op == Op::kSameElement) {
             t.clock->advance(std::chrono::milliseconds(1600));
           }
         };
       },
       "가", messages::kCancelledOrTimedOut},
      {"the focus unreadable at the final check",
       [](DeliverTest& t) {
         int calls = 0;
         t.desktop->before_call = [&t, calls](Op op) mutable {
           if (op == Op::kFocusedElement && ++calls == 3) {
             t.desktop->fail(Op::kFocusedElement, 1);
           }
         };
       },
       "가", messages::kLastFocusCheckFailed},
      {"the comparison fails at the final check",
       [](DeliverTest& t) {
         int calls = 0;
         t.desktop->before_call = [&t, calls](Op op) mutable {
           if (op == Op::kSameElement && ++calls == 3) {
             t.desktop->fail(Op::kSameElement, 1);
           }
         };
       },
       "가", messages::kLastCompareFailed},
      {"the focus moved just before sending",
       [](DeliverTest& t) {
         NodeId other = t.desktop->add_element(t.panel, field_spec());
         int calls = 0;
         t.desktop->before_call = [&t, other, calls](Op op) mutable {
           if (op == Op::kFocusedElement && ++calls == 3) {
             t.desktop->focus(other);
           }
         };
       },
       "가", messages::kChangedBeforeSending},
      {"cancelled right before sending",
       [](DeliverTest& t) {
         int calls = 0;
         t.desktop->before_call = [&t, calls](Op op) mutable {
           if (op == Op::kSameElement && ++calls == 3) {
             ++t.generation;
           }
         };
       },
       "가", messages::kChangedBeforeSending},
  };
  for (const Case& c : cases) {
    SetUp();
    c.change(*this);
    bool sent = false;
    auto result = deliver(0, c.text, sent);
    desktop->before_call = nullptr;
    EXPECT_EQ(result.error(), m(c.message)) << c.name;
    EXPECT_FALSE(sent) << c.name;
    EXPECT_TRUE(keys->sends().empty()) << c.name;
  }
}

// GTK selects an entry's whole text when the entry is given the focus; typing would replace it.
TEST_F(DeliverTest, TypesAtTheCaretAndNeverOverTheOtherProgramsText) {
  struct Case {
    const char* name;
    platform::Caret before;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"caret at the end", {.offset = 2, .selection = false}, " 추가", "기존 추가"},
      {"caret inside", {.offset = 1, .selection = false}, "+", "기+존"},
      {"the user's own selection", {.offset = 2, .selection = true}, " 추가", "기존 추가"},
      {"pasted text", {.offset = 2, .selection = false}, "\n둘째", "기존\n둘째"},
  };
  for (const Case& c : cases) {
    SetUp();
    desktop->element(field).text = "기존";
    desktop->element(field).caret = c.before;
    desktop->element(field).select_on_focus = true;
    bool sent = false;
    auto result = deliver(0, c.text, sent);
    EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
    EXPECT_EQ(desktop->element(field).text, c.expected) << c.name;
  }
}

TEST_F(DeliverTest, StopsBeforeSendingWhenTheSelectionStays) {
  struct Case {
    const char* name;
    std::function<void(DeliverTest&)> change;
  };
  const Case cases[] = {
      {"the program ignores the caret request",
       [](DeliverTest& t) { t.desktop->set_caret_placing_works(false); }},
      {"the caret request fails", [](DeliverTest& t) { t.desktop->fail(Op::kPlaceCaret); }},
      {"the text is selected again just before sending",
       [](DeliverTest& t) {
         int calls = 0;
         t.desktop->before_call = [&t, calls](Op op) mutable {
           if (op == Op::kSameElement && ++calls == 3) {
             t.desktop->element(t.field).caret = platform::Caret{.offset = 2, .selection = true};
           }
         };
       }},
      {"the caret cannot be read just before sending",
       [](DeliverTest& t) {
         int calls = 0;
         t.desktop->before_call = [&t, calls](Op op) mutable {
           if (op == Op::kSameElement && ++calls == 3) {
             t.desktop->fail(Op::kCaret);
           }
         };
       }},
  };
  for (const Case& c : cases) {
    SetUp();
    desktop->element(field).text = "기존";
    desktop->element(field).caret = platform::Caret{.offset = 2, .selection = false};
    desktop->element(field).select_on_focus = true;
    c.change(*this);
    bool sent = false;
    auto result = deliver(0, "새 글", sent);
    desktop->before_call = nullptr;
    EXPECT_EQ(result.error(), m(messages::kChangedBeforeSending)) << c.name;
    EXPECT_FALSE(sent) << c.name;
    EXPECT_TRUE(keys->sends().empty()) << c.name;
    EXPECT_EQ(desktop->element(field).text, "기존") << c.name;
  }
}

// Some programs tell that text is selected but give the caret's offset as -1. The caret then
// cannot be put back anywhere known, and typed keys would replace the selected text: nothing is
// sent, and the field, its selection included, is left as it was.
TEST_F(DeliverTest, NeverTypesOverASelectionWhoseCaretIsUnknown) {
  desktop->element(field).text = "기존";
  desktop->element(field).caret = platform::Caret{.offset = 2, .selection = true};
  desktop->element(field).caret_unknown_while_selected = true;
  bool sent = false;
  auto result = deliver(0, " 추가", sent);
  EXPECT_EQ(result.error(), m(messages::kChangedBeforeSending));
  EXPECT_FALSE(sent);
  EXPECT_TRUE(keys->sends().empty());
  EXPECT_EQ(desktop->element(field).text, "기존");
  EXPECT_EQ(desktop->element(field).caret, (platform::Caret{.offset = 2, .selection = true}));
}

// A caret known before the focus came is where the text goes, also when the focus selects the
// whole text and the program then gives the caret's offset as -1.
TEST_F(DeliverTest, AnUnknownCaretAfterTheFocusGoesBackToTheKnownOne) {
  desktop->element(field).text = "기존";
  desktop->element(field).caret = platform::Caret{.offset = 1, .selection = false};
  desktop->element(field).select_on_focus = true;
  desktop->element(field).caret_unknown_while_selected = true;
  bool sent = false;
  auto result = deliver(0, "+", sent);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(desktop->element(field).text, "기+존");
}

// A key pressed while a long text is typed shares the keyboard's modifier state with the typed
// keys (Control+A would select the whole field and the rest would replace it): no batch goes out
// while a key is down. Before the first key it is the wait's refusal with nothing sent; after
// some keys it is a partial send that waits for the user's check and is never retried.
TEST_F(DeliverTest, StopsBeforeTheNextBatchWhileAKeyIsDown) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(DeliverTest&)> press;
    std::string_view message;
    bool sent;
    std::string expected;
  };
  const Case cases[] = {
      {"pressed at the final check", "가나다라",
       [](DeliverTest& t) {
         int calls = 0;
         t.desktop->before_call = [&t, calls](Op op) mutable {
           if (op == Op::kSameElement && ++calls == 3) {
             t.desktop->hold_keys(1000);
           }
         };
       },
       messages::kModifierHeld, false, "기존"},
      {"pressed before the first batch", "가나다라",
       [](DeliverTest& t) {
         t.keys->before_batch = [&t](std::size_t batch) {
           if (batch == 0) {
             t.desktop->hold_keys(1000);
           }
         };
       },
       messages::kModifierHeld, false, "기존"},
      {"pressed after two batches", "가나다라",
       [](DeliverTest& t) {
         t.keys->before_batch = [&t](std::size_t batch) {
           if (batch == 2) {
             t.desktop->hold_keys(1000);
           }
         };
       },
       messages::kKeysRejected, true, "기존가나"},
      {"pressed before the last batch", "가나다라",
       [](DeliverTest& t) {
         t.keys->before_batch = [&t](std::size_t batch) {
           if (batch == 3) {
             t.desktop->hold_keys(1000);
           }
         };
       },
       messages::kKeysRejected, true, "기존가나다"},
      {"pressed before a paste", "가\n나",
       [](DeliverTest& t) {
         t.keys->before_batch = [&t](std::size_t) { t.desktop->hold_keys(1000); };
       },
       messages::kModifierHeld, false, "기존"},
  };
  for (const Case& c : cases) {
    SetUp();
    desktop->element(field).text = "기존";
    desktop->element(field).caret = platform::Caret{.offset = 2, .selection = false};
    keys->batch_events(2);
    c.press(*this);
    bool sent = false;
    auto result = deliver(0, c.text, sent);
    desktop->before_call = nullptr;
    keys->before_batch = nullptr;
    EXPECT_EQ(result.has_value() ? "delivered" : result.error(), m(c.message)) << c.name;
    EXPECT_EQ(sent, c.sent) << c.name;
    EXPECT_LE(keys->sends().size(), 1u) << c.name;
    EXPECT_EQ(desktop->element(field).text, c.expected) << c.name;
  }
}

// The held-key question is asked between batches only: a long text whose batches meet no user
// key goes out whole.
TEST_F(DeliverTest, TypesEveryBatchWhenNoKeyIsPressed) {
  keys->batch_events(2);
  bool sent = false;
  ASSERT_TRUE(deliver(0, "가나다라마", sent).has_value());
  EXPECT_TRUE(sent);
  EXPECT_EQ(desktop->element(field).text, "가나다라마");
}

TEST_F(DeliverTest, NoKeySentWhenTheKeyboardCannotBePrepared) {
  keys->refuse_before_sending(true);
  bool sent = false;
  EXPECT_EQ(deliver(0, "가나다", sent).error(), m(messages::kKeysRejected));
  EXPECT_FALSE(sent);
  EXPECT_EQ(desktop->element(field).text, "");
}

TEST_F(DeliverTest, AnEmptyTextForAnUnboundSlotReportsTheBinding) {
  bool sent = false;
  EXPECT_EQ(deliver(3, "", sent).error(), m(messages::kNoBinding));
}

TEST_F(DeliverTest, APasteThatFailsLaterLeavesTheTextOnTheClipboard) {
  desktop->before_call = [&](Op op) {
    if (op == Op::kForegroundWindow && clipboard->text()) {
      ++generation;
    }
  };
  bool sent = false;
  // Raised after the first final check has read the counter, so the last one catches it.
  EXPECT_EQ(deliver(0, "a\nb", sent).error(), m(messages::kChangedBeforeSending));
  EXPECT_EQ(clipboard->text(), "a\nb");
  EXPECT_FALSE(sent);
}

TEST_F(DeliverTest, KeysRejectedBySystemLeaveTheOutFlagRaised) {
  keys->accept_at_most(3);
  bool sent = false;
  EXPECT_EQ(deliver(0, "가나다", sent).error(), m(messages::kKeysRejected));
  EXPECT_TRUE(sent);
  EXPECT_EQ(desktop->element(field).text, "가나");
}

TEST_F(DeliverTest, NeverSendsEnterOrTabKeys) {
  bool sent = false;
  ASSERT_TRUE(deliver(0, "줄\n바꿈", sent).has_value());
  ASSERT_TRUE(deliver(0, "문자\x08\x1b", sent).has_value());
  for (const auto& send : keys->sends()) {
    for (const auto& event : send.events) {
      if (event.key == platform::KeyEvent::Key::kCharacter) {
        EXPECT_NE(event.character, U'\n');
        EXPECT_NE(event.character, U'\r');
        EXPECT_NE(event.character, U'\t');
      }
    }
  }
}

}  // namespace
}  // namespace sayloom::target
