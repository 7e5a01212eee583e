/*
 * Tests for settings and system-wide shortcuts. Each test builds a RuntimeHarness on the test
 * thread and installs a FakeGlobalShortcuts as its shortcut service. It then registers the stored
 * list or runs requests through the harness. Results are checked in three places: the fake's
 * registered ids and recorded calls, the Bridge's shortcut map, and the stored document and view.
 * The tests cover start-up registration when some keys are held elsewhere, later retries of those
 * keys, all-or-nothing list changes, settings refusals and their side effects, shortcut capture,
 * and the mapping from pressed keys to queued requests.
 */
#include "runtime/settings_and_shortcuts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "corvane/defaults.h"
#include "platform/testing/fault_injecting_file_system.h"
#include "runtime/settings_and_shortcuts_fake.h"
#include "runtime/testing/runtime_harness.h"

namespace sayloom::runtime {
namespace {

using testing::FakeGlobalShortcuts;
using testing::RuntimeHarness;

// Gives the empty string on success, so a reply can be compared directly with an expected message.
std::string error_of(const JobReply& reply) {
  return reply ? std::string() : reply.error();
}

// A runtime on the test thread with the fake shortcut service.
struct ShortcutRuntime {
  // `keys` is declared before `harness`, so it is built first and destroyed last. The pointer
  // placed in the state therefore outlives every use the harness makes of it.
  ShortcutRuntime() { harness.state().shortcutService = &keys; }

  corvane::Settings settings() const {
    // Returns a copy of the stored settings; tests edit the copy, pass it to `apply` and later
    // compare it with what was stored.
    return const_cast<RuntimeHarness&>(harness).document().settings;
  }
  JobReply apply(corvane::Settings settings) {
    // Wraps the settings in a `settings` request and runs it through the harness, returning its
    // reply.
    return harness.run(protocol::Settings{std::move(settings)});
  }
  // Counts the Bridge's map entries: `register_plan` replaces the map, and a capture erases from
  // it key by key.
  std::size_t mapped() const { return harness.bridge.shortcuts->copy().size(); }
  bool maps(const std::string& key_text) const {
    // `id_of` gives 0 for text that does not parse, so an unparsable key text reads as not mapped.
    return harness.bridge.shortcuts->lookup(FakeGlobalShortcuts::id_of(key_text)).has_value();
  }

  FakeGlobalShortcuts keys;
  RuntimeHarness harness;
};

corvane::Shortcut* find_action(corvane::Settings& settings, std::string_view action) {
  for (corvane::Shortcut& shortcut : settings.shortcuts) {
    if (shortcut.action == action) {
      return &shortcut;
    }
  }
  // Callers dereference the result, so they may only ask for actions that the list holds.
  return nullptr;
}

// --- Start-up registration ----------------------------------------------------------------------

TEST(SettingsAndShortcutsTest, StartRegistersEveryDefaultKeyAndMapsItsAction) {
  ShortcutRuntime runtime;
  ASSERT_TRUE(register_shortcuts_at_start(runtime.harness.state()));
  // The default list has fourteen keys with distinct ids, and each one is registered and mapped at
  // start.
  EXPECT_EQ(runtime.keys.registered_ids().size(), 14U);
  EXPECT_EQ(runtime.mapped(), 14U);
  EXPECT_EQ(runtime.harness.bridge.shortcuts->lookup(FakeGlobalShortcuts::id_of("Control+Alt+O")),
            "show");
  EXPECT_EQ(runtime.harness.bridge.shortcuts->lookup(
                FakeGlobalShortcuts::id_of("Control+Alt+Shift+Digit3")),
            "capture:3");
}

// Two held keys leave twelve in force. The message names the refused keys in list order, joined by
// ", ", between the start prefix and suffix.
TEST(SettingsAndShortcutsTest, StartRegistersTheOtherKeysWhenSomeAreHeldAndNamesThose) {
  ShortcutRuntime runtime;
  runtime.keys.hold_elsewhere("Control+Alt+P");
  runtime.keys.hold_elsewhere("Control+Alt+Digit2");
  auto started = register_shortcuts_at_start(runtime.harness.state());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "단축키 등록 실패. 다른 앱과 충돌합니다: Control+Alt+P, Control+Alt+Digit2. 나머지 "
            "단축키는 등록했습니다.");
  EXPECT_EQ(runtime.keys.registered_ids().size(), 12U);
  EXPECT_EQ(runtime.mapped(), 12U);
  EXPECT_FALSE(runtime.maps("Control+Alt+P"));
  EXPECT_TRUE(runtime.maps("Control+Alt+Space"));
}

// `start_runtime` puts the start registration's error into `view.message`; one held key leaves 14
// - 1 = 13 in force.
TEST(SettingsAndShortcutsTest, WorkerStartPutsTheStartRegistrationFailureIntoTheMessage) {
  ShortcutRuntime runtime;
  runtime.keys.hold_elsewhere("Control+Alt+C");
  start_runtime(runtime.harness.state());
  EXPECT_EQ(runtime.harness.view().message,
            "단축키 등록 실패. 다른 앱과 충돌합니다: Control+Alt+C. 나머지 단축키는 등록했습니다.");
  EXPECT_EQ(runtime.mapped(), 13U);
}

// Beginning a capture releases only the keys found in the Bridge's map, so the held key is
// skipped. Ending it calls `restore_shortcuts`, which drops the ids in `shortcutsNotRegistered`
// before its all-or-nothing registration.
TEST(SettingsAndShortcutsTest, CaptureAfterAPartialStartReleasesAndRestoresOnlyTheKeysInForce) {
  ShortcutRuntime runtime;
  runtime.keys.hold_elsewhere("Control+Alt+P");
  (void)register_shortcuts_at_start(runtime.harness.state());
  // The held key is not ours to release, so the capture does not fail on it.
  ASSERT_TRUE(runtime.harness.run(protocol::ShortcutCapture{.active = true}));
  EXPECT_TRUE(runtime.keys.registered_ids().empty());
  EXPECT_EQ(runtime.mapped(), 0U);
  // The other program still holds it; putting the keys back leaves it out, as before.
  ASSERT_TRUE(runtime.harness.run(protocol::ShortcutCapture{.active = false}));
  EXPECT_FALSE(runtime.harness.bridge.shortcutCapture->load());
  EXPECT_EQ(runtime.keys.registered_ids().size(), 13U);
  EXPECT_EQ(runtime.mapped(), 13U);
}

// The `prepare` key is missing from the Bridge's map, so `register_plan` tries it again. The other
// program still refuses it, which rolls back K and leaves the list unsaved.
TEST(SettingsAndShortcutsTest, LaterChangesAfterAPartialStartStayAllOrNothing) {
  ShortcutRuntime runtime;
  runtime.keys.hold_elsewhere("Control+Alt+P");
  (void)register_shortcuts_at_start(runtime.harness.state());

  // A change that still lists the held key is refused whole; the 13 keys stay in force.
  corvane::Settings changed = runtime.settings();
  find_action(changed, "show")->key = "Control+Alt+K";
  EXPECT_EQ(error_of(runtime.apply(changed)), kShortcutRegisterMessage);
  EXPECT_TRUE(runtime.keys.registered("Control+Alt+O"));
  EXPECT_FALSE(runtime.keys.registered("Control+Alt+K"));
  EXPECT_EQ(runtime.mapped(), 13U);
  EXPECT_EQ(runtime.settings().shortcuts, corvane::default_shortcuts());

  // Moving the held action to a free key gives all fourteen.
  find_action(changed, "prepare")->key = "Control+Alt+Shift+P";
  // The streamed `error_of` runs a second request, and only when the assertion has already failed.
  ASSERT_TRUE(runtime.apply(changed)) << error_of(runtime.apply(changed));
  EXPECT_EQ(runtime.mapped(), 14U);
  EXPECT_TRUE(runtime.keys.registered("Control+Alt+K"));
  // `register_plan` releases O after every new key is in; `apply_shortcuts` then clears the ids
  // held at start.
  EXPECT_FALSE(runtime.keys.registered("Control+Alt+O"));
  EXPECT_TRUE(runtime.harness.state().shortcutsNotRegistered.empty());
}

// A key another program held at start is tried again by the next settings or reset, though the
// list itself did not change; while it is still held the other settings are not held back.
TEST(SettingsAndShortcutsTest, KeysHeldAtStartAreTriedAgainByAnUnchangedList) {
  struct Case {
    std::string name;
    std::function<JobReply(ShortcutRuntime&)> request;
  };
  // Both requests reach `handle_settings` with a shortcut list equal to the stored one, so the
  // else branch retries the keys not in force.
  const std::vector<Case> cases = {
      {"settings with the same list",
       [](ShortcutRuntime& runtime) {
         corvane::Settings settings = runtime.settings();
         // The theme flips, so the request changes something while the shortcut list stays equal.
         settings.theme = settings.theme == "dark" ? "light" : "dark";
         return runtime.apply(settings);
       }},
      {"resetShortcuts to the same defaults",
       [](ShortcutRuntime& runtime) { return runtime.harness.run(protocol::ResetShortcuts{}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShortcutRuntime runtime;
    runtime.keys.hold_elsewhere("Control+Alt+P");
    runtime.keys.hold_elsewhere("Control+Alt+C");
    ASSERT_FALSE(register_shortcuts_at_start(runtime.harness.state()));
    ASSERT_EQ(runtime.mapped(), 12U);

    // One of the two is free now: it is taken, the other is named again, the request succeeds.
    runtime.keys.release_elsewhere("Control+Alt+P");
    // Calls are cleared here, so the later count covers only this request.
    runtime.keys.clear_calls();
    const std::string theme_before = runtime.settings().theme;
    const JobReply first = c.request(runtime);
    ASSERT_TRUE(first) << error_of(first);
    EXPECT_TRUE(runtime.keys.registered("Control+Alt+P"));
    EXPECT_TRUE(runtime.maps("Control+Alt+P"));
    EXPECT_FALSE(runtime.maps("Control+Alt+C"));
    EXPECT_EQ(runtime.mapped(), 13U);
    EXPECT_EQ(runtime.harness.view().message,
              "단축키 등록 실패. 다른 앱과 충돌합니다: Control+Alt+C. 나머지 단축키는 "
              "등록했습니다.");
    // Only the keys not in force were asked for; the twelve in force were left alone.
    EXPECT_EQ(runtime.keys.calls().size(), 2U);
    if (c.name.starts_with("settings")) {
      // The refused key goes to `view.message` and not into the reply, so the theme change is
      // still saved.
      EXPECT_NE(runtime.settings().theme, theme_before);
    }

    // Once the second is free too, all fourteen are in force and nothing is left to retry.
    runtime.keys.release_elsewhere("Control+Alt+C");
    const JobReply second = c.request(runtime);
    ASSERT_TRUE(second) << error_of(second);
    EXPECT_EQ(runtime.mapped(), 14U);
    EXPECT_EQ(runtime.keys.registered_ids().size(), 14U);
    // `register_every_stored_key` clears the list, then refills it only with refused keys; none
    // are refused here.
    EXPECT_TRUE(runtime.harness.state().shortcutsNotRegistered.empty());
    runtime.keys.clear_calls();
    ASSERT_TRUE(c.request(runtime));
    // With an equal list and nothing left in `shortcutsNotRegistered`, `handle_settings` makes no
    // shortcut calls at all.
    EXPECT_TRUE(runtime.keys.calls().empty());
  }
}

// --- apply_shortcuts ----------------------------------------------------------------------------

struct ShortcutListCase {
  std::string name;
  std::function<void(std::vector<corvane::Shortcut>&)> change;
  // An expected message from `apply_shortcuts`; an empty one means the list must be accepted.
  std::string error;  // empty: accepted
};

// Each case starts from fourteen registered keys and clears the calls. A refused list must make no
// service call and keep the map of fourteen, because `plan_shortcuts` finishes every check before
// `register_plan` runs.
TEST(SettingsAndShortcutsTest, ShortcutListsAreCheckedBeforeAnyKeyIsTouched) {
  const std::vector<ShortcutListCase> cases = {
      {"unknown action", [](auto& list) { list[0].action = "record2"; },
       std::string(kShortcutActionMessage)},
      {"repeated action with empty keys",
       [](auto& list) {
         // The action check comes before the empty-key skip in `plan_shortcuts`, so a repeated
         // action is refused even when no key is set.
         list[1] = {"record", ""};
         list[0].key = "";
       },
       std::string(kShortcutActionMessage)},
      {"no modifier", [](auto& list) { list[0].key = "Shift+K"; },
       std::string(kShortcutModifierMessage)},
      {"lower-case modifiers", [](auto& list) { list[0].key = "control+alt+k"; },
       std::string(kShortcutModifierMessage)},
      {"key that does not parse", [](auto& list) { list[0].key = "Control+Alt+Nope"; },
       "단축키 형식을 확인하세요: Control+Alt+Nope"},
      {"same key twice", [](auto& list) { list[0].key = "Control+Alt+P"; },
       std::string(kShortcutDuplicateMessage)},
      {"same key written in another order", [](auto& list) { list[0].key = "Alt+Control+P"; },
       std::string(kShortcutDuplicateMessage)},
      {"Alt after Shift passes", [](auto& list) { list[0].key = "Shift+Alt+K"; }, ""},
      {"empty key leaves its action without one", [](auto& list) { list[2].key = ""; }, ""},
      {"missing actions", [](auto& list) { list.resize(3); }, ""},
  };
  // Cases needing a new key (for example Control+Alt+K) depend on the defaults not already using
  // that key.
  for (const ShortcutListCase& c : cases) {
    SCOPED_TRACE(c.name);
    ShortcutRuntime runtime;
    ASSERT_TRUE(register_shortcuts_at_start(runtime.harness.state()));
    runtime.keys.clear_calls();
    corvane::Settings settings = runtime.settings();
    c.change(settings.shortcuts);
    auto applied = apply_shortcuts(runtime.harness.state(), settings);
    if (c.error.empty()) {
      EXPECT_TRUE(applied) << applied.error();
      // An accepted list ends with one registered key and one map entry per non-empty key. Keys of
      // dropped actions are released because the new map lacks their ids.
      std::size_t with_keys = 0;
      for (const corvane::Shortcut& shortcut : settings.shortcuts) {
        with_keys += shortcut.key.empty() ? 0 : 1;
      }
      EXPECT_EQ(runtime.mapped(), with_keys);
      EXPECT_EQ(runtime.keys.registered_ids().size(), with_keys);
    } else {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error(), c.error);
      EXPECT_TRUE(runtime.keys.calls().empty());
      EXPECT_EQ(runtime.mapped(), 14U);
    }
  }
}

TEST(SettingsAndShortcutsTest, AFailedRegistrationReleasesTheNewKeysAndKeepsThoseInForce) {
  ShortcutRuntime runtime;
  ASSERT_TRUE(register_shortcuts_at_start(runtime.harness.state()));
  corvane::Settings settings = runtime.settings();
  // F1 and F2 register first, then F3 is refused. The roll-back releases F1 and F2, and the old
  // keys stay in force because releases only happen after every new key is in.
  settings.shortcuts[0].key = "Control+Alt+F1";
  settings.shortcuts[1].key = "Control+Alt+F2";
  settings.shortcuts[2].key = "Control+Alt+F3";
  runtime.keys.hold_elsewhere("Control+Alt+F3");
  const ShortcutMap::Map before = runtime.harness.bridge.shortcuts->copy();

  EXPECT_EQ(error_of(runtime.apply(settings)), kShortcutRegisterMessage);
  EXPECT_FALSE(runtime.keys.registered("Control+Alt+F1"));
  EXPECT_FALSE(runtime.keys.registered("Control+Alt+F2"));
  EXPECT_TRUE(runtime.keys.registered("Control+Alt+Space"));
  EXPECT_EQ(runtime.keys.registered_ids().size(), 14U);
  // The whole map is compared, so no partial replacement slipped in before the refusal.
  EXPECT_EQ(runtime.harness.bridge.shortcuts->copy(), before);
  EXPECT_EQ(runtime.settings().shortcuts, corvane::default_shortcuts());
}

TEST(SettingsAndShortcutsTest, AnIdenticalListIsNotAppliedAgainAndAReorderedOneRegistersNothing) {
  ShortcutRuntime runtime;
  ASSERT_TRUE(register_shortcuts_at_start(runtime.harness.state()));
  runtime.keys.clear_calls();
  // An equal list with nothing held at start never reaches `apply_shortcuts`.
  ASSERT_TRUE(runtime.apply(runtime.settings()));
  EXPECT_TRUE(runtime.keys.calls().empty());

  corvane::Settings reordered = runtime.settings();
  std::ranges::reverse(reordered.shortcuts);
  // The reversed list is unequal, so it is applied. Every id is already in `in_force` and stays in
  // the new map, so nothing is registered or released.
  ASSERT_TRUE(runtime.apply(reordered));
  // Applied again, but every key was already in force: nothing is registered or released.
  EXPECT_TRUE(runtime.keys.calls().empty());
  EXPECT_EQ(runtime.settings().shortcuts, reordered.shortcuts);
  EXPECT_EQ(runtime.mapped(), 14U);
}

// --- settings -----------------------------------------------------------------------------------

struct SettingsCase {
  std::string name;
  std::function<void(corvane::Settings&)> change;
  std::string error;
};

// Each refusal returns before `stored` is replaced, so the document is equal, fourteen keys stay
// and nothing is saved. The checks run in this order: capture, `validate_settings`, session,
// model, theme, rules, then shortcuts.
TEST(SettingsAndShortcutsTest, SettingsRefusalsLeaveTheDocumentAndTheKeysAlone) {
  const std::vector<SettingsCase> cases = {
      {"gain out of range", [](auto& s) { s.microphone.gainDb = 13; },
       "마이크 설정 범위를 확인하세요."},
      {"theme", [](auto& s) { s.theme = "Dark"; }, std::string(kSettingsRangeMessage)},
      {"501 rules",
       [](auto& s) {
         // 501 rules is one more than `kMaxRules`.
         s.rules.assign(501, corvane::Rule{"a", "b"});
       },
       std::string(kSettingsRangeMessage)},
      {"rule of white space",
       [](auto& s) {
         // `trim_white_space` leaves nothing of tab, space and U+3000, so the rule's `from` counts
         // as empty.
         s.rules = {{"x", "y"}, {" \t\u3000", "y"}};
       },
       std::string(kRuleLengthMessage)},
      {"rule from of 201 bytes",
       [](auto& s) {
         // 201 bytes is one more than `kMaxRuleFromBytes`.
         s.rules = {{std::string(201, 'a'), ""}};
       },
       std::string(kRuleLengthMessage)},
      {"rule to of 501 bytes",
       [](auto& s) {
         // 501 bytes is one more than `kMaxRuleToBytes`.
         s.rules = {{"a", std::string(501, 'b')}};
       },
       std::string(kRuleLengthMessage)},
      {"shortcut list", [](auto& s) { s.shortcuts[0].key = "Shift+K"; },
       std::string(kShortcutModifierMessage)},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    ShortcutRuntime runtime;
    ASSERT_TRUE(register_shortcuts_at_start(runtime.harness.state()));
    const corvane::Document before = runtime.harness.document();
    corvane::Settings settings = runtime.settings();
    c.change(settings);
    EXPECT_EQ(error_of(runtime.apply(settings)), c.error);
    EXPECT_EQ(runtime.harness.document(), before);
    EXPECT_EQ(runtime.keys.registered_ids().size(), 14U);
    EXPECT_FALSE(runtime.harness.saved_document());
  }
}

// The limits compare with `<=`: 500 rules, a 200-byte `from` and a 500-byte `to` pass, and an
// empty `to` is allowed.
TEST(SettingsAndShortcutsTest, RuleLimitsAreInclusive) {
  ShortcutRuntime runtime;
  corvane::Settings settings = runtime.settings();
  settings.rules.assign(500, corvane::Rule{std::string(200, 'a'), std::string(500, 'b')});
  settings.rules[0].to = "";
  ASSERT_TRUE(runtime.apply(settings));
  EXPECT_EQ(runtime.settings().rules.size(), 500U);
}

TEST(SettingsAndShortcutsTest, SettingsAreRefusedDuringACaptureAndWhileRecording) {
  ShortcutRuntime runtime;
  corvane::Settings settings = runtime.settings();
  settings.theme = "light";
  runtime.harness.bridge.shortcutCapture->store(true);
  // The capture check comes first in `handle_settings`. `handle_reset_shortcuts` calls
  // `handle_settings`, so a reset is refused the same way.
  EXPECT_EQ(error_of(runtime.apply(settings)), kSettingsDuringCaptureMessage);
  EXPECT_EQ(error_of(runtime.harness.run(protocol::ResetShortcuts{})),
            kSettingsDuringCaptureMessage);
  runtime.harness.bridge.shortcutCapture->store(false);

  runtime.harness.state().session.emplace();
  // Any non-empty session refuses the request, even when only the theme differs.
  EXPECT_EQ(error_of(runtime.apply(settings)), kSettingsWhileBusyMessage);
  runtime.harness.state().session.reset();
  EXPECT_NE(runtime.settings().theme, "light");
}

// Only the microphone changes here. Its status turns gray, the model is unchanged so no release
// job is queued, and the stt status stays.
TEST(SettingsAndShortcutsTest, AGainChangeGraysTheMicrophoneAndLeavesTranscriptionAlone) {
  ShortcutRuntime runtime;
  const protocol::Health stt = runtime.harness.view().stt;
  corvane::Settings settings = runtime.settings();
  settings.microphone.gainDb = 6;
  ASSERT_TRUE(runtime.apply(settings));
  EXPECT_EQ(runtime.harness.view().microphone.color, "gray");
  EXPECT_EQ(runtime.harness.view().microphone.reason, kMicrophoneChangedReason);
  EXPECT_EQ(runtime.harness.view().microphone.scope, kMicrophoneChangedScope);
  EXPECT_EQ(runtime.harness.view().stt, stt);
  EXPECT_FALSE(runtime.harness.jobs.try_receive());
  ASSERT_TRUE(runtime.harness.saved_document());
  EXPECT_EQ(runtime.harness.saved_document()->settings.microphone.gainDb, 6);
  EXPECT_EQ(runtime.harness.view().saveStatus, "저장됨");
}

TEST(SettingsAndShortcutsTest, AModelChangeReleasesTheCachedModelAndMarksTranscriptionYellow) {
  ShortcutRuntime runtime;
  corvane::Settings settings = runtime.settings();
  // Switching between two names guarantees the model differs from the stored one.
  settings.model = settings.model == "small" ? "large-v3-turbo" : "small";
  const std::string model = settings.model;
  ASSERT_TRUE(runtime.apply(settings));
  auto job = runtime.harness.jobs.try_receive();
  ASSERT_TRUE(job);
  EXPECT_TRUE(std::holds_alternative<ReleaseModelJob>(*job));
  EXPECT_EQ(runtime.harness.view().stt.color, "yellow");
  EXPECT_EQ(runtime.harness.view().stt.reason, kModelChangedReason);
  EXPECT_EQ(runtime.harness.view().stt.scope, provider_label(model));
  EXPECT_EQ(runtime.settings().model, model);
}

// With the job channel full, `try_send` fails and the request stops before `stored` is touched.
TEST(SettingsAndShortcutsTest, AModelChangeIsRefusedWhileTheModelWorkerCannotTakeTheJob) {
  ShortcutRuntime runtime;
  ASSERT_TRUE(runtime.harness.state().jobSender.try_send(ReleaseModelJob{}));  // the one place
  corvane::Settings settings = runtime.settings();
  const std::string before = settings.model;
  settings.model = before == "small" ? "large-v3-turbo" : "small";
  EXPECT_EQ(error_of(runtime.apply(settings)), kReleaseModelBusyMessage);
  EXPECT_EQ(runtime.settings().model, before);
}

TEST(SettingsAndShortcutsTest, AFailedSaveKeepsTheNewSettingsButPutsTheMicrophoneBack) {
  ShortcutRuntime runtime;
  // The fault makes the document's file replace fail, so `save_and_publish` returns an error.
  runtime.harness.files.add_fault({.op = platform::testing::FileOp::kReplace});
  corvane::Settings settings = runtime.settings();
  settings.microphone.deviceName = "다른 마이크";
  settings.theme = "light";
  auto reply = runtime.apply(settings);
  ASSERT_FALSE(reply);
  EXPECT_EQ(runtime.harness.view().saveStatus, reply.error());
  // Only the microphone is put back from `kept_microphone`; the theme and other settings stay new
  // in memory.
  EXPECT_EQ(runtime.settings().microphone.deviceName, "");
  EXPECT_EQ(runtime.settings().theme, "light");
  // The status already told the user the microphone would be checked again; it stays.
  EXPECT_EQ(runtime.harness.view().microphone.reason, kMicrophoneChangedReason);
}

TEST(SettingsAndShortcutsTest, ResetShortcutsPutsTheFourteenDefaultsBackInForce) {
  ShortcutRuntime runtime;
  ASSERT_TRUE(register_shortcuts_at_start(runtime.harness.state()));
  corvane::Settings settings = runtime.settings();
  // Two entries remain, so the other twelve keys are released when this list is applied.
  settings.shortcuts.resize(2);
  settings.shortcuts[0].key = "Control+Alt+F5";
  ASSERT_TRUE(runtime.apply(settings));
  EXPECT_EQ(runtime.mapped(), 2U);

  // The reset takes the full `handle_settings` path: the list changes back, F5 is released because
  // the default map lacks it, and the document is saved.
  ASSERT_TRUE(runtime.harness.run(protocol::ResetShortcuts{}));
  EXPECT_EQ(runtime.settings().shortcuts, corvane::default_shortcuts());
  EXPECT_EQ(runtime.mapped(), 14U);
  EXPECT_FALSE(runtime.keys.registered("Control+Alt+F5"));
  EXPECT_EQ(runtime.harness.saved_document()->settings.shortcuts, corvane::default_shortcuts());
}

// --- shortcutCapture ----------------------------------------------------------------------------

TEST(SettingsAndShortcutsTest, CaptureReleasesEveryKeyAndItsEndPutsThemBack) {
  ShortcutRuntime runtime;
  ASSERT_TRUE(register_shortcuts_at_start(runtime.harness.state()));
  // Ending a capture that never began, and beginning one twice, do nothing.
  ASSERT_TRUE(runtime.harness.run(protocol::ShortcutCapture{.active = false}));
  EXPECT_EQ(runtime.keys.registered_ids().size(), 14U);
  ASSERT_TRUE(runtime.harness.run(protocol::ShortcutCapture{.active = true}));
  EXPECT_TRUE(runtime.harness.bridge.shortcutCapture->load());
  EXPECT_TRUE(runtime.keys.registered_ids().empty());
  runtime.keys.clear_calls();
  // `exchange` returns true on a second begin, so no key is released twice.
  ASSERT_TRUE(runtime.harness.run(protocol::ShortcutCapture{.active = true}));
  EXPECT_TRUE(runtime.keys.calls().empty());

  ASSERT_TRUE(runtime.harness.run(protocol::ShortcutCapture{.active = false}));
  EXPECT_FALSE(runtime.harness.bridge.shortcutCapture->load());
  EXPECT_EQ(runtime.keys.registered_ids().size(), 14U);
  EXPECT_EQ(runtime.mapped(), 14U);
  // Capture only changes registration and the map; it never saves the document.
  EXPECT_FALSE(runtime.harness.saved_document());
}

TEST(SettingsAndShortcutsTest, ACaptureWhoseReleaseFailsPutsTheReleasedKeysBack) {
  ShortcutRuntime runtime;
  ASSERT_TRUE(register_shortcuts_at_start(runtime.harness.state()));
  // The three keys before O are released and erased from the map. The failure then runs
  // `restore_shortcuts`, which registers those three again and skips O because it is still in the
  // map.
  runtime.keys.refuse_release("Control+Alt+O");  // the fourth key in list order
  auto reply = runtime.harness.run(protocol::ShortcutCapture{.active = true});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with(kShortcutReleasePrefix)) << reply.error();
  EXPECT_TRUE(reply.error().ends_with(". 기존 키를 복구했습니다.")) << reply.error();
  EXPECT_FALSE(runtime.harness.bridge.shortcutCapture->load());
  EXPECT_EQ(runtime.keys.registered_ids().size(), 14U);
  EXPECT_EQ(runtime.mapped(), 14U);
}

TEST(SettingsAndShortcutsTest, ACaptureThatCannotRestoreLeavesTheFlagSetUntilAnEndSucceeds) {
  ShortcutRuntime runtime;
  ASSERT_TRUE(register_shortcuts_at_start(runtime.harness.state()));
  runtime.keys.refuse_release("Control+Alt+O");
  // Between the release of the first key and the repair, another program takes it.
  runtime.keys.hold_elsewhere("Control+Alt+Space");
  auto reply = runtime.harness.run(protocol::ShortcutCapture{.active = true});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().ends_with(". " + std::string(kShortcutRestoreAdviceTail)))
      << reply.error();
  EXPECT_TRUE(runtime.harness.bridge.shortcutCapture->load());

  // Each end request retries `restore_shortcuts`; while Space is held it fails the same way and
  // the flag stays set.
  EXPECT_EQ(error_of(runtime.harness.run(protocol::ShortcutCapture{.active = false})),
            kShortcutRegisterMessage);
  EXPECT_TRUE(runtime.harness.bridge.shortcutCapture->load());
  runtime.keys.release_elsewhere("Control+Alt+Space");
  ASSERT_TRUE(runtime.harness.run(protocol::ShortcutCapture{.active = false}));
  EXPECT_FALSE(runtime.harness.bridge.shortcutCapture->load());
  EXPECT_EQ(runtime.keys.registered_ids().size(), 14U);
}

// --- Pressed keys -------------------------------------------------------------------------------

TEST(SettingsAndShortcutsTest, ActionsBecomeTheirRequests) {
  protocol::StateSnapshot idle;
  // Revision 41 lets the deliver cases check that the published revision is copied into the
  // request.
  idle.document.current.revision = 41;
  protocol::StateSnapshot widget = idle;
  widget.widget = true;
  struct Case {
    std::string action;
    const protocol::StateSnapshot* published;
    std::optional<protocol::Command> command;
  };
  // 255 fits `std::uint8_t`, while 256 makes `from_chars` report out of range. An empty slot, a
  // missing colon and a longer prefix all fail the shape check, and action names are matched
  // case-sensitively.
  const std::vector<Case> cases = {
      {"show", &idle, protocol::Show{}},
      {"record", &idle, protocol::Record{.prepared = false}},
      {"record", &widget, protocol::WidgetRecord{}},
      {"prepare", &widget, protocol::Record{.prepared = true}},
      {"cancel", &idle, protocol::Cancel{}},
      {"capture:5", &idle, protocol::Capture{.slot = 5}},
      {"deliver:3", &idle, protocol::Deliver{.slot = 3, .taskId = std::nullopt, .revision = 41}},
      {"deliver:255", &idle, protocol::Deliver{.slot = 255, .taskId = {}, .revision = 41}},
      {"deliver:256", &idle, std::nullopt},
      {"capture:x", &idle, std::nullopt},
      {"capture:", &idle, std::nullopt},
      {"capture3", &idle, std::nullopt},
      {"captures:3", &idle, std::nullopt},
      {"Show", &idle, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(shortcut_command(c.action, *c.published), c.command);
  }
}

// The first four calls are each ignored: a null bridge, a release, an id with no map entry, and a
// press during a capture. None of them may queue a request or set the cancel flag.
TEST(SettingsAndShortcutsTest, APressQueuesItsRequestAndNothingElseDoes) {
  ShortcutRuntime runtime;
  ASSERT_TRUE(register_shortcuts_at_start(runtime.harness.state()));
  Bridge& bridge = runtime.harness.bridge;
  const std::uint32_t cancel = FakeGlobalShortcuts::id_of("Control+Alt+C");

  on_global_shortcut(nullptr, cancel, platform::KeyState::Pressed);
  on_global_shortcut(&bridge, cancel, platform::KeyState::Released);
  on_global_shortcut(&bridge, FakeGlobalShortcuts::id_of("Control+Alt+F9"),
                     platform::KeyState::Pressed);
  bridge.shortcutCapture->store(true);
  on_global_shortcut(&bridge, cancel, platform::KeyState::Pressed);
  bridge.shortcutCapture->store(false);
  EXPECT_FALSE(runtime.harness.requests.try_receive());
  EXPECT_FALSE(bridge.cancelFlag->load());

  on_global_shortcut(&bridge, cancel, platform::KeyState::Pressed);
  auto request = runtime.harness.requests.try_receive();
  ASSERT_TRUE(request);
  // A shortcut's request is queued with no reply channel, since no one waits on the UI thread.
  EXPECT_TRUE(std::holds_alternative<protocol::Cancel>(request->command));
  EXPECT_FALSE(request->reply);
  // The cancel reaches running work before the worker takes the request.
  EXPECT_TRUE(bridge.cancelFlag->load());
  // The test expects `bridge_send` to set the cancel flag and stamp the current generation before
  // the worker sees the request.
  EXPECT_EQ(request->generation, bridge.generation->load());
}

}  // namespace
}  // namespace sayloom::runtime
