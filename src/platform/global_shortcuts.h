#pragma once

// System-wide shortcuts: keys are registered and unregistered one at a time, and the
// handler learns of every press and release of a registered key by the key's id.
// Backend: linux/global_shortcuts_x11.h.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "platform/shortcut_key.h"

namespace sayloom::platform {

enum class KeyState { Pressed, Released };

using ShortcutHandler = std::function<void(uint32_t shortcut_id, KeyState state)>;

// register_key() and unregister_key() may be called from any thread and are answered before
// they return; the handler is called on the UI thread. Auto-repeat gives no extra presses.
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;

  // Set once before the first key is registered.
  virtual void set_handler(ShortcutHandler handler) = 0;
  // Fails with an error text when the key is already held by another program, is already
  // registered here, or cannot be typed on this keyboard.
  virtual std::expected<void, std::string> register_key(const ShortcutKey& key) = 0;
  // Fails with an error text when the key is not registered here.
  virtual std::expected<void, std::string> unregister_key(const ShortcutKey& key) = 0;
  virtual bool is_registered(const ShortcutKey& key) = 0;
};

}  // namespace sayloom::platform
