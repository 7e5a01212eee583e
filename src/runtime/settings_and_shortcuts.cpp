#include "runtime/settings_and_shortcuts.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>
#include <vector>

#include "corvane/defaults.h"
#include "corvane/result.h"
#include "corvane/validation.h"
#include "platform/shortcut_key.h"
#include "speech/cloud_text.h"

namespace sayloom::runtime {

using corvane::refuse;

namespace {

// A validated shortcut list: what the Bridge's map will hold, and each key with its text.
struct ShortcutPlan {
  ShortcutMap::Map map;
  struct Entry {
    platform::ShortcutKey key;
    std::string text;
  };
  std::vector<Entry> keys;
};

// The checks of a shortcut list, in list order, before anything is registered.
std::expected<ShortcutPlan, std::string> plan_shortcuts(const corvane::Settings& settings) {
  // The allowed actions are exactly those of the defaults, read afresh each time.
  std::set<std::string> allowed;
  for (const corvane::Shortcut& shortcut : corvane::default_shortcuts()) {
    allowed.insert(shortcut.action);
  }
  std::set<std::string> seen_actions;
  ShortcutPlan plan;
  for (const corvane::Shortcut& shortcut : settings.shortcuts) {
    if (!allowed.contains(shortcut.action) || !seen_actions.insert(shortcut.action).second) {
      return std::unexpected(std::string(kShortcutActionMessage));
    }
    if (shortcut.key.empty()) {
      continue;
    }
    const std::string_view key = shortcut.key;
    if (!key.contains("Control+") && !key.contains("Alt+") && !key.contains("Super+")) {
      return std::unexpected(std::string(kShortcutModifierMessage));
    }
    auto parsed = platform::parse_shortcut(key);
    if (!parsed) {
      return std::unexpected(std::string(kShortcutFormatPrefix) + shortcut.key);
    }
    if (!plan.map.emplace(parsed->id(), shortcut.action).second) {
      return std::unexpected(std::string(kShortcutDuplicateMessage));
    }
    plan.keys.push_back({*parsed, shortcut.key});
  }
  return plan;
}

// The key behind a shortcut id; the id holds the modifiers and the key's usage.
platform::ShortcutKey key_of_id(std::uint32_t id) {
  return platform::ShortcutKey{.modifiers = static_cast<std::uint8_t>(id >> 16),
                               .usage = static_cast<std::uint16_t>(id & 0xFFFF)};
}

enum class Registration {
  kAllOrNothing,  // the first refusal undoes this call and leaves the keys in force
  kEveryKey,      // refused keys stay out; the rest go in
};

// Registers the plan's keys that are not in force yet, releases the keys in force that the plan
// no longer holds and replaces the Bridge's map. The keys that could not be registered (only in
// kEveryKey) are returned and left out of the map.
std::expected<std::vector<ShortcutPlan::Entry>, std::string> register_plan(RuntimeState& state,
                                                                           ShortcutPlan plan,
                                                                           Registration mode) {
  platform::GlobalShortcuts* service = state.shortcutService;
  if (service == nullptr) {
    // Without the service no key is in force and none can be.
    return std::vector<ShortcutPlan::Entry>{};
  }
  const ShortcutMap::Map in_force = state.bridge.shortcuts->copy();
  std::vector<platform::ShortcutKey> registered_now;
  std::vector<ShortcutPlan::Entry> refused;
  for (const ShortcutPlan::Entry& entry : plan.keys) {
    if (in_force.contains(entry.key.id())) {
      continue;
    }
    if (service->register_key(entry.key)) {
      registered_now.push_back(entry.key);
      continue;
    }
    if (mode == Registration::kAllOrNothing) {
      for (const platform::ShortcutKey& key : registered_now) {
        (void)service->unregister_key(key);
      }
      return std::unexpected(std::string(kShortcutRegisterMessage));
    }
    refused.push_back(entry);
    plan.map.erase(entry.key.id());
  }
  for (const auto& [id, action] : in_force) {
    if (!plan.map.contains(id)) {
      (void)service->unregister_key(key_of_id(id));
    }
  }
  state.bridge.shortcuts->replace(std::move(plan.map));
  return refused;
}

// Puts the stored keys back in force after a shortcut capture: all or nothing, leaving out the
// keys that were not in force before because another program held them at start.
CommandResult restore_shortcuts(RuntimeState& state) {
  auto plan = plan_shortcuts(state.view.document.settings);
  if (!plan) {
    return std::unexpected(std::move(plan.error()));
  }
  const std::vector<std::uint32_t>& missing = state.shortcutsNotRegistered;
  std::erase_if(plan->keys, [&](const ShortcutPlan::Entry& entry) {
    if (std::ranges::find(missing, entry.key.id()) == missing.end()) {
      return false;
    }
    plan->map.erase(entry.key.id());
    return true;
  });
  auto registered = register_plan(state, std::move(*plan), Registration::kAllOrNothing);
  if (!registered) {
    return std::unexpected(std::move(registered.error()));
  }
  return {};
}

// Whether the stored rules pass the lengths the page allows.
bool rule_lengths_fit(const corvane::Rule& rule) {
  return !speech::trim_white_space(rule.from).empty() && rule.from.size() <= kMaxRuleFromBytes &&
         rule.to.size() <= kMaxRuleToBytes;
}

// "capture:3" -> 3. Only decimal digits after the colon, and a value that fits 8 bits.
std::optional<std::uint8_t> action_slot(std::string_view action, std::string_view prefix) {
  if (!action.starts_with(prefix) || action.size() <= prefix.size() ||
      action[prefix.size()] != ':') {
    return std::nullopt;
  }
  const std::string_view digits = action.substr(prefix.size() + 1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint8_t slot = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), slot);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return slot;
}

}  // namespace

CommandResult apply_shortcuts(RuntimeState& state, const corvane::Settings& settings) {
  auto plan = plan_shortcuts(settings);
  if (!plan) {
    return std::unexpected(std::move(plan.error()));
  }
  auto registered = register_plan(state, std::move(*plan), Registration::kAllOrNothing);
  if (!registered) {
    return std::unexpected(std::move(registered.error()));
  }
  // Every listed key is in force now, those refused at start included.
  state.shortcutsNotRegistered.clear();
  return {};
}

CommandResult register_shortcuts_at_start(RuntimeState& state) {
  return register_every_stored_key(state);
}

CommandResult register_every_stored_key(RuntimeState& state) {
  auto plan = plan_shortcuts(state.view.document.settings);
  if (!plan) {
    return std::unexpected(std::move(plan.error()));
  }
  auto refused = register_plan(state, std::move(*plan), Registration::kEveryKey);
  state.shortcutsNotRegistered.clear();
  if (!refused || refused->empty()) {
    return {};
  }
  std::string keys;
  for (const ShortcutPlan::Entry& entry : *refused) {
    state.shortcutsNotRegistered.push_back(entry.key.id());
    if (!keys.empty()) {
      keys += ", ";
    }
    keys += entry.text;
  }
  return std::unexpected(std::string(kShortcutStartRegisterPrefix) + keys +
                         std::string(kShortcutStartRegisterSuffix));
}

CommandResult handle_settings(RuntimeState& state, protocol::Settings request) {
  corvane::Settings& next = request.settings;
  corvane::Settings& stored = state.view.document.settings;
  if (state.bridge.shortcutCapture->load()) {
    return refuse(kSettingsDuringCaptureMessage);
  }
  if (auto valid = corvane::validate_settings(next); !valid) {
    return valid;
  }
  if (state.session) {
    return refuse(kSettingsWhileBusyMessage);
  }
  const bool model_changed = next.model != stored.model;
  if (model_changed) {
    // The cached local model is of no use once another model is chosen. The job is not taken
    // back when a later check refuses: it only frees memory.
    if (!state.jobSender.try_send(ReleaseModelJob{})) {
      return refuse(kReleaseModelBusyMessage);
    }
  }
  if (next.theme != "dark" && next.theme != "light" && next.theme != "system") {
    return refuse(kSettingsRangeMessage);
  }
  if (next.rules.size() > kMaxRules) {
    return refuse(kSettingsRangeMessage);
  }
  if (!std::ranges::all_of(next.rules, rule_lengths_fit)) {
    return refuse(kRuleLengthMessage);
  }
  if (next.shortcuts != stored.shortcuts) {
    if (auto applied = apply_shortcuts(state, next); !applied) {
      return applied;
    }
  } else if (!state.shortcutsNotRegistered.empty()) {
    // The same list, but some of its keys were held by another program at start: that program
    // may have let them go since, so they are tried again. Keys still held are named as at start
    // and do not hold back the rest of the settings, which are not about them.
    if (auto retried = register_every_stored_key(state); !retried) {
      state.view.message = std::move(retried.error());
    }
  }
  const corvane::MicrophoneSettings& old_microphone = stored.microphone;
  if (next.microphone.deviceId != old_microphone.deviceId ||
      next.microphone.deviceName != old_microphone.deviceName ||
      next.microphone.gainDb != old_microphone.gainDb) {
    state.view.microphone =
        make_status(state, "gray", kMicrophoneChangedReason, kMicrophoneChangedScope);
  }
  if (model_changed) {
    state.view.stt = make_status(state, "yellow", kModelChangedReason, provider_label(next.model));
  }
  corvane::MicrophoneSettings kept_microphone = stored.microphone;
  stored = std::move(next);
  if (auto saved = save_and_publish(state); !saved) {
    // The microphone goes back so that the next recording does not open a device the user was
    // never told was saved; the rest of the new settings stays in effect in memory.
    state.view.document.settings.microphone = std::move(kept_microphone);
    return saved;
  }
  return {};
}

CommandResult handle_reset_shortcuts(RuntimeState& state) {
  corvane::Settings settings = state.view.document.settings;
  settings.shortcuts = corvane::default_shortcuts();
  return handle_settings(state, protocol::Settings{std::move(settings)});
}

CommandResult handle_shortcut_capture(RuntimeState& state, protocol::ShortcutCapture request) {
  std::atomic<bool>& capturing = *state.bridge.shortcutCapture;
  if (!request.active) {
    if (!capturing.load()) {
      return {};
    }
    if (auto restored = restore_shortcuts(state); !restored) {
      return restored;
    }
    capturing.store(false);
    return {};
  }
  if (capturing.exchange(true)) {
    return {};
  }
  platform::GlobalShortcuts* service = state.shortcutService;
  for (const corvane::Shortcut& shortcut : state.view.document.settings.shortcuts) {
    if (shortcut.key.empty()) {
      continue;
    }
    auto key = platform::parse_shortcut(shortcut.key);
    // A key that is not in force (none without the service, or one another program held at
    // start) has nothing to release.
    if (!key || service == nullptr || !state.bridge.shortcuts->lookup(key->id())) {
      continue;
    }
    if (auto released = service->unregister_key(*key); !released) {
      std::string tail;
      if (restore_shortcuts(state)) {
        capturing.store(false);
        tail = kShortcutRestoredTail;
      } else {
        tail = kShortcutRestoreAdviceTail;
      }
      return std::unexpected(std::string(kShortcutReleasePrefix) + released.error() + ". " + tail);
    }
    state.bridge.shortcuts->erase(key->id());
  }
  return {};
}

std::optional<protocol::Command> shortcut_command(std::string_view action,
                                                  const protocol::StateSnapshot& published) {
  if (action == "show") {
    return protocol::Show{};
  }
  if (action == "record") {
    if (published.widget) {
      return protocol::WidgetRecord{};
    }
    return protocol::Record{.prepared = false};
  }
  if (action == "prepare") {
    return protocol::Record{.prepared = true};
  }
  if (action == "cancel") {
    return protocol::Cancel{};
  }
  if (auto slot = action_slot(action, "capture")) {
    return protocol::Capture{.slot = *slot};
  }
  if (auto slot = action_slot(action, "deliver")) {
    return protocol::Deliver{
        .slot = *slot, .taskId = std::nullopt, .revision = published.document.current.revision};
  }
  return std::nullopt;
}

void on_global_shortcut(const Bridge* bridge, std::uint32_t shortcut_id, platform::KeyState state) {
  if (state != platform::KeyState::Pressed || bridge == nullptr ||
      bridge->shortcutCapture->load()) {
    return;
  }
  auto action = bridge->shortcuts->lookup(shortcut_id);
  if (!action) {
    return;
  }
  // A copy of the publication's handle; the lock is held only while taking it.
  const protocol::PublishedSnapshot published = bridge->published->read();
  auto command = shortcut_command(*action, published.snapshot());
  if (!command) {
    return;
  }
  // A full queue drops the key press; nothing waits on the UI thread.
  (void)bridge_send(*bridge, std::move(*command), std::nullopt);
}

}  // namespace sayloom::runtime
