#pragma once

// A registered tray icon as a panel sees it over the bus: the StatusNotifierItem's
// properties, its menu through com.canonical.dbusmenu, and a click on a menu item.

#include <gio/gio.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "desktop/status_notifier_watcher.h"

namespace lanjian::testing {

struct MenuEntry {
  int id;
  std::string label;
};

class TrayIcon {
 public:
  TrayIcon(GDBusConnection* connection, RegisteredItem item)
      : connection_(connection), item_(std::move(item)) {}

  // A string property of the item (Id, Title, Status, ...).
  [[nodiscard]] std::string text(const char* property) const {
    const Variant value = this->property(property);
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
      throw std::runtime_error(std::string(property) + " is not a string");
    }
    return g_variant_get_string(value.get(), nullptr);
  }

  // The top level of the menu, in the order shown.
  [[nodiscard]] std::vector<MenuEntry> menu() const {
    const Variant layout =
        call_menu("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                  G_VARIANT_TYPE("(u(ia{sv}av))"));
    Variant root(g_variant_get_child_value(layout.get(), 1));
    Variant children(g_variant_get_child_value(root.get(), 2));
    std::vector<MenuEntry> entries;
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
      Variant boxed(g_variant_get_child_value(children.get(), i));
      Variant child(g_variant_get_variant(boxed.get()));
      Variant properties(g_variant_get_child_value(child.get(), 1));
      gint32 id = 0;
      const char* label = "";
      g_variant_get_child(child.get(), 0, "i", &id);
      g_variant_lookup(properties.get(), "label", "&s", &label);
      entries.push_back(MenuEntry{id, label});
    }
    return entries;
  }

  // Clicks the menu item labelled `label` as a panel does. The id is looked up at the
  // moment of the click: a menu may renumber its items whenever it is rebuilt.
  void click(const std::string& label) const {
    for (const MenuEntry& entry : menu()) {
      if (entry.label != label) continue;
      // The click comes from no X event, so its time is X's CurrentTime.
      call_menu("Event", g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u),
                nullptr);
      return;
    }
    throw std::runtime_error("the tray menu has no item \"" + label + "\"");
  }

 private:
  struct Unref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
  };
  using Variant = std::unique_ptr<GVariant, Unref>;

  [[nodiscard]] Variant property(const char* name) const {
    const Variant reply =
        call(item_.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"));
    Variant boxed(g_variant_get_child_value(reply.get(), 0));
    return Variant(g_variant_get_variant(boxed.get()));
  }

  Variant call_menu(const char* method, GVariant* parameters,
                    const GVariantType* reply_type) const {
    const Variant path = property("Menu");
    return call(g_variant_get_string(path.get(), nullptr), "com.canonical.dbusmenu", method,
                parameters, reply_type);
  }

  [[nodiscard]] Variant call(const char* path, const char* interface, const char* method,
                             GVariant* parameters, const GVariantType* reply_type) const {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, item_.bus_name.c_str(), path,
                                                  interface, method, parameters, reply_type,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
      const std::string message = std::string(interface) + "." + method + ": " + error->message;
      g_error_free(error);
      throw std::runtime_error(message);
    }
    return Variant(reply);
  }

  GDBusConnection* connection_;
  RegisteredItem item_;
};

}  // namespace lanjian::testing
