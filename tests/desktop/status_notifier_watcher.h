#pragma once

// The desktop's side of the tray as far as an application sees it: a StatusNotifierWatcher
// on the test's session bus that records every item registered with it. AppIndicator only
// exports its item when such a watcher exists (else it falls back to an XEmbed icon no test
// can reach), so the watcher must own its name before the application starts — it does
// once the constructor has returned.
//
// Method calls and property reads are served on a main context of the watcher's own, run
// by its own thread, so the test's thread may block in a wait without stalling them.

#include <gio/gio.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lanjian::testing {

// Where a registered item's object lives on the bus.
struct RegisteredItem {
  std::string bus_name;
  std::string path;
};

class StatusNotifierWatcher {
 public:
  // `host`: whether the watcher says a host (a panel that shows the icons) is registered.
  explicit StatusNotifierWatcher(bool host = true) : host_(host) {
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (!connection_) fail_text(error);

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaceXml, &error);
    if (!node) fail_text(error);
    static const GDBusInterfaceVTable vtable = [] {
      GDBusInterfaceVTable table{};
      table.method_call = on_method_call;
      table.get_property = on_get_property;
      return table;
    }();
    // Calls to the object are dispatched to the context that is the thread default now.
    g_main_context_push_thread_default(context_);
    registration_ = g_dbus_connection_register_object(connection_, kPath, node->interfaces[0],
                                                      &vtable, this, nullptr, &error);
    g_main_context_pop_thread_default(context_);
    g_dbus_node_info_unref(node);
    if (registration_ == 0) fail_text(error);

    // Asked synchronously, so the name is ours before anything else runs.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kName, 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) fail_text(error);
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    if (outcome != 1 /* DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER */) {
      throw std::runtime_error(std::string("another process owns ") + kName);
    }

    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  ~StatusNotifierWatcher() {
    if (thread_.joinable()) {
      // Quitting from inside the loop: a quit from here could come before the loop runs.
      g_main_context_invoke(
          context_,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
      thread_.join();
    }
    if (loop_) g_main_loop_unref(loop_);
    if (connection_) {
      if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_context_unref(context_);
  }

  // The items registered so far, in the order they came.
  [[nodiscard]] std::vector<RegisteredItem> items() const {
    const std::lock_guard lock(mutex_);
    return items_;
  }

  // The watcher's own connection, for talking to the items.
  [[nodiscard]] GDBusConnection* connection() const { return connection_; }

 private:
  static constexpr const char* kName = "org.kde.StatusNotifierWatcher";
  static constexpr const char* kPath = "/StatusNotifierWatcher";
  static constexpr const char* kInterfaceXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg name="service" type="s"/></signal>
  </interface>
</node>)";

  [[noreturn]] static void fail_text(GError* error) {
    const std::string message = error ? error->message : "unknown D-Bus failure";
    if (error) g_error_free(error);
    throw std::runtime_error("the StatusNotifierWatcher: " + message);
  }

  // An item names itself either by its object path (AppIndicator does: the object lives on
  // the caller's own connection) or by a bus name, whose object is at the usual path.
  static RegisteredItem item_of(const char* sender, const std::string& service) {
    if (service.starts_with('/')) return RegisteredItem{sender, service};
    return RegisteredItem{service, "/StatusNotifierItem"};
  }

  static void on_method_call(GDBusConnection* connection, const char* sender, const char*,
                             const char*, const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self) {
    if (g_str_equal(method, "RegisterStatusNotifierItem")) {
      const char* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      const RegisteredItem item = item_of(sender, service);
      {
        auto* watcher = static_cast<StatusNotifierWatcher*>(self);
        const std::lock_guard lock(watcher->mutex_);
        watcher->items_.push_back(item);
      }
      g_dbus_connection_emit_signal(
          connection, nullptr, kPath, kName, "StatusNotifierItemRegistered",
          g_variant_new("(s)", (item.bus_name + item.path).c_str()), nullptr);
    }
    // A host registering needs no bookkeeping: this watcher answers as it was told.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* property, GError**, gpointer self) {
    auto* watcher = static_cast<StatusNotifierWatcher*>(self);
    if (g_str_equal(property, "IsStatusNotifierHostRegistered")) {
      return g_variant_new_boolean(watcher->host_);
    }
    if (g_str_equal(property, "ProtocolVersion")) return g_variant_new_int32(0);
    GVariantBuilder services;
    g_variant_builder_init(&services, G_VARIANT_TYPE_STRING_ARRAY);
    for (const RegisteredItem& item : watcher->items()) {
      g_variant_builder_add(&services, "s", (item.bus_name + item.path).c_str());
    }
    return g_variant_builder_end(&services);
  }

  const bool host_;
  GMainContext* context_ = g_main_context_new();
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RegisteredItem> items_;
};

}  // namespace lanjian::testing
