#pragma once

// The tray icon "vault-tray" (a StatusNotifier item through Ayatana AppIndicator) with its
// menu: open the main window, open the quick window, quit.

#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <string>
#include <string_view>

namespace lanjian::gtk {

enum class TrayItem { open, quick, quit };

class Tray {
 public:
  // The icon is the application's, by name from the icon theme folder `icon_theme_path`,
  // which the item hands to the panel (the panel is another process and knows nothing of
  // ours); `chosen` runs on the main thread for every menu item chosen.
  Tray(std::string icon_theme_path, std::function<void(TrayItem)> chosen);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray();

  void set_visible(bool visible);
  // The menu's language: "en", or Chinese for anything else.
  void set_locale(std::string_view locale);

 private:
  struct Item;
  static void on_activate(GtkMenuItem*, gpointer data);
  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data);
  static gboolean on_registration_check(gpointer data);

  void build_indicator();

  std::string icon_theme_path_;
  std::function<void(TrayItem)> chosen_;
  GtkWidget* menu_;
  GtkWidget* items_[3] = {};
  AppIndicator* indicator_ = nullptr;
  bool visible_ = false;
  bool connected_ = false;
  int rebuilds_ = 0;
  guint registration_check_ = 0;
};

}  // namespace lanjian::gtk
