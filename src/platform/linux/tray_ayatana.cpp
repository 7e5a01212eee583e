/*
 * Shows a tray icon through Ayatana AppIndicator. The RGBA picture is first written as a PNG into
 * a fresh private folder, because indicators take an icon by file name; then a GTK menu gets one
 * entry per configured item, and each activated entry passes its id to the handler. The destructor
 * hides the indicator, disconnects the entries, destroys the menu and deletes the icon folder.
 */
#include "platform/linux/tray_ayatana.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <filesystem>

#include "platform/linux/gobject_ptr.h"

namespace sayloom::platform {

// Signal data for one menu entry; its address stays fixed because items_ holds it through a
// unique_ptr.
struct TrayAyatana::Item {
  TrayAyatana* tray = nullptr;
  std::string id;
  GtkWidget* widget = nullptr;
};

struct TrayAyatana::Callbacks {
  static void activate(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<Item*>(data);
    if (item->tray->handler_) {
      item->tray->handler_(item->id);
    }
  }
};

namespace {

// Writes the RGBA picture as a PNG into a private folder of the user's runtime folder
// (indicators take an icon by file name, not by pixels). Returns the folder.
std::expected<std::string, std::string> write_icon(std::string_view identifier,
                                                   const TrayConfig& config, std::string* file) {
  // The size is computed in size_t; for example, 16 x 16 needs 16 * 16 * 4 = 1024 bytes.
  const std::size_t bytes = std::size_t(config.icon_width) * config.icon_height * 4;
  // A zero side is refused on its own, since it would make zero bytes of data match.
  if (config.icon_width == 0 || config.icon_height == 0 || config.icon_rgba.size() != bytes) {
    return std::unexpected(std::string("the tray icon must be width x height x 4 bytes of RGBA"));
  }
  std::string pattern =
      (std::filesystem::path(g_get_user_runtime_dir()) / (std::string(identifier) + "-tray-XXXXXX"))
          .string();
  // g_mkdtemp_full replaces the XXXXXX in place, so afterwards pattern holds the real folder name.
  if (g_mkdtemp_full(pattern.data(), 0700) == nullptr) {
    return std::unexpected(std::string("cannot create a folder for the tray icon"));
  }
  // The pixbuf reads the caller's bytes directly with rows of width * 4 bytes, so it is released
  // right after saving.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(config.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               int(config.icon_width), int(config.icon_height),
                                               int(config.icon_width * 4), nullptr, nullptr);
  *file = (std::filesystem::path(pattern) / "tray-icon.png").string();
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, file->c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  // On failure the new folder is removed so that no empty folder stays behind.
  if (!saved) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return std::unexpected("cannot write the tray icon: " + text);
  }
  return pattern;
}

}  // namespace

std::expected<std::unique_ptr<TrayAyatana>, std::string> TrayAyatana::create(
    std::string_view identifier, const TrayConfig& config, TrayHandler handler) {
  std::unique_ptr<TrayAyatana> tray(new TrayAyatana());
  tray->handler_ = std::move(handler);
  std::string icon_file;
  auto dir = write_icon(identifier, config, &icon_file);
  if (!dir) {
    return std::unexpected(dir.error());
  }
  // Set only after the icon is written; from here on, the destructor deletes the folder even if a
  // later step fails.
  tray->icon_dir_ = *dir;

  GtkWidget* menu = gtk_menu_new();
  // Sinks the floating reference so menu_ owns one, which the destructor releases after
  // gtk_widget_destroy.
  g_object_ref_sink(menu);
  tray->menu_ = menu;
  for (const TrayItem& entry : config.items) {
    auto item = std::make_unique<Item>();
    item->tray = tray.get();
    item->id = entry.id;
    item->widget = gtk_menu_item_new_with_label(entry.text.c_str());
    g_signal_connect(item->widget, "activate", G_CALLBACK(&Callbacks::activate), item.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item->widget);
    tray->items_.push_back(std::move(item));
  }
  gtk_widget_show_all(menu);

  AppIndicator* indicator = app_indicator_new(std::string(identifier).c_str(), icon_file.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  // Returning here destroys tray, whose destructor frees the menu and the icon folder.
  if (indicator == nullptr) {
    return std::unexpected(std::string("cannot create the tray icon"));
  }
  tray->indicator_ = indicator;
  app_indicator_set_title(indicator, config.tooltip.c_str());
  // An indicator shows nothing until it has a menu.
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

TrayAyatana::~TrayAyatana() {
  if (indicator_ != nullptr) {
    // Made passive before the last reference goes, so the icon leaves the panel.
    app_indicator_set_status(static_cast<AppIndicator*>(indicator_), APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_ != nullptr) {
    // The handlers point at Items owned by items_, so they are disconnected before the menu is
    // torn down.
    for (auto& item : items_) {
      g_signal_handlers_disconnect_by_data(item->widget, item.get());
    }
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
  }
  if (!icon_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(icon_dir_, ignored);
  }
}

std::vector<std::string> TrayAyatana::menu_texts() const {
  std::vector<std::string> texts;
  for (const auto& item : items_) {
    texts.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item->widget)));
  }
  return texts;
}

// Activates the first entry with this id, as a click would; false when no entry has it.
bool TrayAyatana::activate_for_testing(std::string_view item_id) {
  for (const auto& item : items_) {
    if (item->id == item_id) {
      gtk_menu_item_activate(GTK_MENU_ITEM(item->widget));
      return true;
    }
  }
  return false;
}

}  // namespace sayloom::platform
