#include "shell/gtk/tray.h"

#include <gio/gio.h>

#include <iterator>
#include <utility>

#include "bundle_config.h"
#include "shell/gtk/glib_handles.h"

namespace lanjian::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr guint kRegistrationPatienceSeconds = 3;
constexpr int kMostRebuilds = 3;

// Whether a StatusNotifier host's watcher is on the session bus, that is, whether the item
// should have been able to register.
bool watcher_present() {
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  if (!reply) return false;
  gboolean present = FALSE;
  g_variant_get(reply.get(), "(b)", &present);
  return present;
}

struct MenuEntry {
  const char* chinese;
  const char* english;
  TrayItem item;
};

// In menu order, which is the order of `TrayItem`.
constexpr MenuEntry kEntries[] = {
    {"打开完整窗口", "Open full window", TrayItem::open},
    {"搜索并复制提示词", "Search and copy a prompt", TrayItem::quick},
    {"退出岚笺", "Quit 岚笺", TrayItem::quit},
};

}  // namespace

struct Tray::Item {
  Tray* tray;
  TrayItem item;
};

Tray::Tray(std::string icon_theme_path, std::function<void(TrayItem)> chosen)
    : icon_theme_path_(std::move(icon_theme_path)),
      chosen_(std::move(chosen)),
      menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))) {
  for (std::size_t i = 0; i < std::size(kEntries); ++i) {
    GtkWidget* menu_item = gtk_menu_item_new_with_label(kEntries[i].chinese);
    g_signal_connect_data(
        menu_item, "activate", G_CALLBACK(on_activate), new Item{this, kEntries[i].item},
        [](gpointer data, GClosure*) { delete static_cast<Item*>(data); }, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), menu_item);
    items_[i] = menu_item;
  }
  gtk_widget_show_all(menu_);
  build_indicator();
  // The indicator library races with itself at start: when the host's watcher is already
  // there, it may try to register before its own bus connection is ready, and then stays
  // without an icon for good. An item that has not registered by now is built again.
  registration_check_ =
      g_timeout_add_seconds(kRegistrationPatienceSeconds, on_registration_check, this);
}

Tray::~Tray() {
  if (registration_check_) g_source_remove(registration_check_);
  g_object_unref(indicator_);
  g_object_unref(menu_);
}

void Tray::build_indicator() {
  if (indicator_) g_object_unref(indicator_);
  connected_ = false;
  indicator_ = app_indicator_new_with_path("vault-tray", bundle::kIdentifier,
                                           APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           icon_theme_path_.c_str());
  g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(on_connection_changed), this);
  // A StatusNotifier item has no tooltip of its own; hosts show its title instead.
  app_indicator_set_title(indicator_, bundle::kProductName);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  // The StatusNotifier protocol reports no plain left click to the item (hosts open the
  // menu); the one click it does report, the secondary one, opens the quick window.
  app_indicator_set_secondary_activate_target(indicator_,
                                              items_[static_cast<int>(TrayItem::quick)]);
  set_visible(visible_);
}

void Tray::set_visible(bool visible) {
  visible_ = visible;
  app_indicator_set_status(indicator_,
                           visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

void Tray::set_locale(std::string_view locale) {
  for (std::size_t i = 0; i < std::size(kEntries); ++i) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(items_[i]),
                            locale == "en" ? kEntries[i].english : kEntries[i].chinese);
  }
}

void Tray::on_activate(GtkMenuItem*, gpointer data) {
  const Item& item = *static_cast<Item*>(data);
  item.tray->chosen_(item.item);
}

void Tray::on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
  static_cast<Tray*>(data)->connected_ = connected;
}

gboolean Tray::on_registration_check(gpointer data) {
  auto& tray = *static_cast<Tray*>(data);
  if (tray.connected_ || tray.rebuilds_ == kMostRebuilds || !watcher_present()) {
    tray.registration_check_ = 0;
    return G_SOURCE_REMOVE;
  }
  ++tray.rebuilds_;
  tray.build_indicator();
  return G_SOURCE_CONTINUE;
}

}  // namespace lanjian::gtk
