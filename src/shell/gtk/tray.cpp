#include "shell/gtk/tray.h"

#include "bundle_config.h"

namespace lanjian::gtk {

struct Tray::Item {
  Tray* tray;
  TrayItem item;
};

Tray::Tray(const char* icon_theme_dir, std::function<void(TrayItem)> chosen)
    : chosen_(std::move(chosen)),
      indicator_(app_indicator_new_with_path("vault-tray", bundle::kIdentifier,
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             icon_theme_dir)) {
  // A StatusNotifier item has no tooltip of its own; hosts show its title instead.
  app_indicator_set_title(indicator_, bundle::kProductName);
  GtkWidget* menu = gtk_menu_new();
  struct Entry {
    const char* text;
    TrayItem item;
  };
  static constexpr Entry kEntries[] = {
      {"打开完整窗口", TrayItem::open},
      {"搜索并复制提示词", TrayItem::quick},
      {"退出岚笺", TrayItem::quit},
  };
  for (const Entry& entry : kEntries) {
    GtkWidget* menu_item = gtk_menu_item_new_with_label(entry.text);
    g_signal_connect_data(
        menu_item, "activate", G_CALLBACK(on_activate), new Item{this, entry.item},
        [](gpointer data, GClosure*) { delete static_cast<Item*>(data); }, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item);
    // The StatusNotifier protocol reports no plain left click to the item (hosts open the
    // menu); the one click it does report, the secondary one, opens the quick window.
    if (entry.item == TrayItem::quick) {
      app_indicator_set_secondary_activate_target(indicator_, menu_item);
    }
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  set_visible(false);
}

Tray::~Tray() {
  g_object_unref(indicator_);
}

void Tray::set_visible(bool visible) {
  app_indicator_set_status(indicator_,
                           visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

void Tray::on_activate(GtkMenuItem*, gpointer data) {
  const Item& item = *static_cast<Item*>(data);
  item.tray->chosen_(item.item);
}

}  // namespace lanjian::gtk
