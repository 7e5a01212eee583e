#pragma once

// An in-memory system-wide shortcut service for the runtime's tests: keys another program holds
// are refused, and every register and unregister call is recorded.

#include <cstdint>
#include <expected>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/global_shortcuts.h"
#include "platform/shortcut_key.h"

namespace sayloom::runtime::testing {

// Thread-safe: the runtime worker registers while the test looks.
class FakeGlobalShortcuts final : public platform::GlobalShortcuts {
 public:
  struct Call {
    bool registering = false;
    std::uint32_t id = 0;
    bool succeeded = false;
  };

  void set_handler(platform::ShortcutHandler) override {}

  std::expected<void, std::string> register_key(const platform::ShortcutKey& key) override {
    std::lock_guard lock(mutex_);
    const bool ok = !held_elsewhere_.contains(key.id()) && !registered_.contains(key.id());
    calls_.push_back({true, key.id(), ok});
    if (!ok) {
      return std::unexpected("the key " + platform::shortcut_text(key) +
                             " is held by another program");
    }
    registered_.insert(key.id());
    return {};
  }

  std::expected<void, std::string> unregister_key(const platform::ShortcutKey& key) override {
    std::lock_guard lock(mutex_);
    const bool ok = !refuse_release_.contains(key.id()) && registered_.erase(key.id()) == 1;
    calls_.push_back({false, key.id(), ok});
    if (!ok) {
      return std::unexpected("the key " + platform::shortcut_text(key) + " is not released");
    }
    return {};
  }

  bool is_registered(const platform::ShortcutKey& key) override {
    std::lock_guard lock(mutex_);
    return registered_.contains(key.id());
  }

  // --- for tests ---
  // Another program holds the key (text as the settings write it): registering it fails.
  void hold_elsewhere(const std::string& key_text) {
    std::lock_guard lock(mutex_);
    held_elsewhere_.insert(id_of(key_text));
  }
  void release_elsewhere(const std::string& key_text) {
    std::lock_guard lock(mutex_);
    held_elsewhere_.erase(id_of(key_text));
  }
  // Unregistering this key fails (and leaves it registered).
  void refuse_release(const std::string& key_text) {
    std::lock_guard lock(mutex_);
    refuse_release_.insert(id_of(key_text));
  }
  bool registered(const std::string& key_text) const {
    std::lock_guard lock(mutex_);
    return registered_.contains(id_of(key_text));
  }
  std::set<std::uint32_t> registered_ids() const {
    std::lock_guard lock(mutex_);
    return registered_;
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  static std::uint32_t id_of(const std::string& key_text) {
    auto key = platform::parse_shortcut(key_text);
    return key ? key->id() : 0;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::uint32_t> registered_;
  std::set<std::uint32_t> held_elsewhere_;
  std::set<std::uint32_t> refuse_release_;
  std::vector<Call> calls_;
};

}  // namespace sayloom::runtime::testing
