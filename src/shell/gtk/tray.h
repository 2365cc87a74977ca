#pragma once

// The tray icon "vault-tray" (a StatusNotifier item through Ayatana AppIndicator) with its
// menu: open the main window, open the quick window, quit.

#include <libayatana-appindicator/app-indicator.h>

#include <functional>

namespace lanjian::gtk {

enum class TrayItem { open, quick, quit };

class Tray {
 public:
  // `icon_theme_dir` holds the application icon in the hicolor layout; `chosen` runs on the
  // main thread for every menu item chosen.
  Tray(const char* icon_theme_dir, std::function<void(TrayItem)> chosen);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray();

  void set_visible(bool visible);

 private:
  struct Item;
  static void on_activate(GtkMenuItem*, gpointer data);

  std::function<void(TrayItem)> chosen_;
  AppIndicator* indicator_;
};

}  // namespace lanjian::gtk
