#pragma once

// System-wide shortcuts on X11: a passive key grab on the root window for each key (and for
// its Caps Lock and Num Lock variants, so that those locks do not disable it), with presses
// and releases read from the root window's events.

#include <map>
#include <memory>

#include "platform/global_shortcuts.h"
#include "platform/linux/ui_thread.h"

namespace sayloom::platform {

// Built and destroyed on the UI thread (GTK initialised); see GlobalShortcuts for the rest.
class GlobalShortcutsX11 final : public GlobalShortcuts {
 public:
  static std::expected<std::unique_ptr<GlobalShortcutsX11>, std::string> create(
      std::shared_ptr<UiThread> ui);
  ~GlobalShortcutsX11() override;

  void set_handler(ShortcutHandler handler) override;
  std::expected<void, std::string> register_key(const ShortcutKey& key) override;
  std::expected<void, std::string> unregister_key(const ShortcutKey& key) override;
  bool is_registered(const ShortcutKey& key) override;

 private:
  explicit GlobalShortcutsX11(std::shared_ptr<UiThread> ui) : ui_(std::move(ui)) {}
  struct Grab {
    ShortcutKey key;
    unsigned keycode = 0;
    unsigned modifiers = 0;  // X modifier mask of the key's own modifiers
    bool pressed = false;
  };
  struct Callbacks;
  friend struct Callbacks;

  unsigned x_modifiers(const ShortcutKey& key) const;
  void ungrab(const Grab& grab);

  std::shared_ptr<UiThread> ui_;
  // UI thread only.
  ShortcutHandler handler_;
  std::map<uint32_t, Grab> grabs_;
  unsigned alt_mask_ = 0;
  unsigned super_mask_ = 0;
  unsigned num_lock_mask_ = 0;
};

}  // namespace sayloom::platform
