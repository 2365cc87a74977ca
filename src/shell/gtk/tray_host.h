#pragma once

// Whether anything on the desktop shows tray icons: a StatusNotifier host registered with
// the watcher (org.kde.StatusNotifierWatcher) on the session bus. GNOME without its
// AppIndicator extension and most tiling window managers have none, and an icon there is
// seen by no one. Watched for the life of the process: a panel may start, restart or stop.

#include <gio/gio.h>

#include <functional>

namespace lanjian::gtk {

class TrayHost {
 public:
  // Asks the bus once, then watches; `changed` runs on the main thread each time the answer
  // changes. Main thread only.
  explicit TrayHost(std::function<void(bool hosted)> changed);
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;
  ~TrayHost();

  [[nodiscard]] bool hosted() const { return hosted_; }

 private:
  static void on_appeared(GDBusConnection* bus, const char* name, const char* owner, gpointer self);
  static void on_vanished(GDBusConnection*, const char* name, gpointer self);
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant*, gpointer self);
  static void on_property(GObject* source, GAsyncResult* result, gpointer self);

  void ask(GDBusConnection* bus);
  void set(bool hosted);
  void unsubscribe();

  std::function<void(bool)> changed_;
  bool hosted_ = false;
  guint watch_ = 0;
  GDBusConnection* bus_ = nullptr;
  guint signals_ = 0;
  GCancellable* cancellable_ = g_cancellable_new();
};

}  // namespace lanjian::gtk
