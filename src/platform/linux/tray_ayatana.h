#pragma once

// The tray icon through libayatana-appindicator (StatusNotifierItem, or an XEmbed status
// icon where the panel only has that). Indicators have no tooltip: the tooltip text becomes
// the indicator's title, which panels show in its place.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/web_shell.h"

namespace sayloom::platform {

// UI thread only.
class TrayAyatana {
 public:
  static std::expected<std::unique_ptr<TrayAyatana>, std::string> create(
      std::string_view identifier, const TrayConfig& config, TrayHandler handler);
  ~TrayAyatana();
  TrayAyatana(const TrayAyatana&) = delete;
  TrayAyatana& operator=(const TrayAyatana&) = delete;

  // The menu's item texts in order (for tests).
  std::vector<std::string> menu_texts() const;
  // Activates the item with that id as a click would (for tests).
  bool activate_for_testing(std::string_view item_id);

 private:
  TrayAyatana() = default;
  struct Item;
  struct Callbacks;

  TrayHandler handler_;
  void* indicator_ = nullptr;  // AppIndicator*
  void* menu_ = nullptr;       // GtkMenu*, referenced
  std::vector<std::unique_ptr<Item>> items_;
  std::string icon_dir_;
};

}  // namespace sayloom::platform
