#pragma once

// The key that summons the quick window from anywhere on the desktop. Where the XDG desktop
// portal offers GlobalShortcuts (Wayland desktops, recent GNOME and KDE), the shortcut is
// bound there once and the user changes its key in the desktop's settings; on X11 without
// that portal, the key is grabbed from the X server. Anywhere else (or when another program
// holds the key) the application action `quick` remains, which every desktop's keyboard
// settings can bind to `lanjian --quick`.

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <functional>
#include <string>

namespace lanjian::gtk {

// Ctrl+Alt+Space: free in GNOME, KDE Plasma, Xfce, Cinnamon and the common tiling window
// managers' defaults, and clear of the keys it is easily confused with — Ctrl+Space and
// Super+Space switch input methods (fcitx, IBus, GNOME), Alt+Space opens the window menu
// or KRunner — which a Chinese-writing user presses all day.
inline constexpr const char* kPortalTrigger = "CTRL+ALT+space";

class GlobalShortcut {
 public:
  // `pressed` runs on the main thread each time the shortcut is pressed; `bound` once it is
  // known whether the key is bound (false: taken by another program, refused by the portal,
  // or no way to bind it on this desktop). Main thread only.
  GlobalShortcut(std::function<void()> pressed, std::function<void(bool bound)> bound);
  GlobalShortcut(const GlobalShortcut&) = delete;
  GlobalShortcut& operator=(const GlobalShortcut&) = delete;
  ~GlobalShortcut();

 private:
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
  static void on_portal_checked(GObject* source, GAsyncResult* result, gpointer self);
  static void on_portal_signal(GDBusConnection*, const char* sender, const char* path,
                               const char* interface, const char* signal, GVariant* parameters,
                               gpointer self);
  static GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer self);

  void grab_on_x11();
  void create_session();
  // Calls a portal method whose answer comes later as a Request's Response signal.
  void request(const char* method, GVariant* parameters);

  std::function<void()> pressed_;
  std::function<void(bool)> bound_;
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = g_cancellable_new();
  guint signals_ = 0;
  std::string session_;
  std::string create_path_;
  std::string bind_path_;
  // The X11 grab, when that is what serves: the key and the root window it is grabbed on.
  int keycode_ = 0;
  GdkWindow* root_ = nullptr;
};

}  // namespace lanjian::gtk
