#include "shell/gtk/tray_host.h"

#include <utility>

#include "shell/gtk/glib_handles.h"

namespace lanjian::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kHostProperty = "IsStatusNotifierHostRegistered";
constexpr int kPatienceMs = 1000;

// The answer to a Get of the property.
bool hosted_in(const GVariantPtr& reply) {
  GVariant* held = nullptr;
  g_variant_get(reply.get(), "(v)", &held);
  const GVariantPtr value(held);
  return g_variant_is_of_type(held, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(held);
}

// Asked once before the main loop runs, so that a close request in the first moments already
// has the answer; later changes come through the watch.
bool host_registered_now() {
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, kHostProperty), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kPatienceMs, nullptr, nullptr));
  return reply && hosted_in(reply);
}

}  // namespace

TrayHost::TrayHost(std::function<void(bool)> changed)
    : changed_(std::move(changed)), hosted_(host_registered_now()) {
  watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                            on_appeared, on_vanished, this, nullptr);
}

TrayHost::~TrayHost() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  g_bus_unwatch_name(watch_);
  unsubscribe();
}

void TrayHost::unsubscribe() {
  if (signals_) g_dbus_connection_signal_unsubscribe(bus_, signals_);
  signals_ = 0;
  if (bus_) g_object_unref(bus_);
  bus_ = nullptr;
}

void TrayHost::on_appeared(GDBusConnection* bus, const char*, const char* owner, gpointer data) {
  auto& self = *static_cast<TrayHost*>(data);
  self.unsubscribe();
  self.bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  // Any of the watcher's signals may mean a host came or went (hosts registering, leaving,
  // or the property's change notice); each one is answered by asking again.
  self.signals_ =
      g_dbus_connection_signal_subscribe(bus, owner, nullptr, nullptr, kWatcherPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_signal, data, nullptr);
  self.ask(bus);
}

void TrayHost::on_vanished(GDBusConnection*, const char*, gpointer data) {
  auto& self = *static_cast<TrayHost*>(data);
  self.unsubscribe();
  self.set(false);
}

void TrayHost::on_signal(GDBusConnection* bus, const char*, const char*, const char*,
                         const char* signal, GVariant*, gpointer data) {
  // An item registering changes nothing about hosts.
  if (g_str_equal(signal, "StatusNotifierItemRegistered") ||
      g_str_equal(signal, "StatusNotifierItemUnregistered")) {
    return;
  }
  static_cast<TrayHost*>(data)->ask(bus);
}

void TrayHost::ask(GDBusConnection* bus) {
  g_dbus_connection_call(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, kHostProperty), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, on_property, this);
}

void TrayHost::on_property(GObject* source, GAsyncResult* result, gpointer data) {
  GError* failure = nullptr;
  const GVariantPtr reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure));
  const GErrorPtr error(failure);
  if (!reply) {
    const bool cancelled = g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    // A watcher that cannot say has no host anyone can count on.
    if (!cancelled) static_cast<TrayHost*>(data)->set(false);
    return;
  }
  static_cast<TrayHost*>(data)->set(hosted_in(reply));
}

void TrayHost::set(bool hosted) {
  if (hosted == hosted_) return;
  hosted_ = hosted;
  changed_(hosted);
}

}  // namespace lanjian::gtk
