#pragma once

// The tray icon "vault-tray" (a StatusNotifier item through Ayatana AppIndicator) with its
// menu: open the main window, open the quick window, quit.

#include <libayatana-appindicator/app-indicator.h>

#include <functional>

namespace lanjian::gtk {

enum class TrayItem { open, quick, quit };

class Tray {
 public:
  // The icon is the application's, by name from the icon theme; `chosen` runs on the main
  // thread for every menu item chosen.
  explicit Tray(std::function<void(TrayItem)> chosen);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray();

  void set_visible(bool visible);

 private:
  struct Item;
  static void on_activate(GtkMenuItem*, gpointer data);
  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data);
  static gboolean on_registration_check(gpointer data);

  void build_indicator();

  std::function<void(TrayItem)> chosen_;
  GtkWidget* menu_;
  GtkWidget* quick_item_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  bool visible_ = false;
  bool connected_ = false;
  int rebuilds_ = 0;
  guint registration_check_ = 0;
};

}  // namespace lanjian::gtk
