#include "shell/gtk/global_shortcut.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>
#include <utility>

#include "bundle_config.h"
#include "shell/gtk/glib_handles.h"
#include "shell/gtk/portal_request.h"

namespace lanjian::gtk {
namespace {

constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kShortcutId = "quick";
constexpr const char* kCreateToken = "lanjian_create";
constexpr const char* kBindToken = "lanjian_bind";
constexpr const char* kSessionToken = "lanjian";

// The shortcut's modifiers on X11, and the lock keys whose state must not matter: a grab
// matches the modifier state exactly, so each combination of Caps Lock and Num Lock (Mod2
// on every common layout) is grabbed as well.
constexpr unsigned kModifiers = ControlMask | Mod1Mask;
constexpr unsigned kLockCombinations[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

GdkFilterReturn GlobalShortcut::on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  const auto& self = *static_cast<GlobalShortcut*>(data);
  const auto* event = static_cast<XEvent*>(native);
  if (event->type == KeyPress && static_cast<int>(event->xkey.keycode) == self.keycode_ &&
      (event->xkey.state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask)) == kModifiers) {
    self.pressed_();
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

GlobalShortcut::GlobalShortcut(std::function<void()> pressed, std::function<void(bool)> bound)
    : pressed_(std::move(pressed)), bound_(std::move(bound)) {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) {
    grab_on_x11();
    return;
  }
  // A program the desktop did not start from its launcher is nobody to the portal (1.21
  // and later) until it says which application it is, before any session: its shortcut
  // would be bound to nothing. An older portal without the registry knows programs anyway.
  g_dbus_connection_call(
      bus_, kPortalName, kPortalPath, "org.freedesktop.host.portal.Registry", "Register",
      g_variant_new("(s@a{sv})", bundle::kIdentifier,
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, cancellable_, on_registered, this);
}

void GlobalShortcut::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* failure = nullptr;
  const GVariantPtr reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure));
  const GErrorPtr error(failure);
  if (g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto& self = *static_cast<GlobalShortcut*>(data);
  // Whether the portal has the interface at all: its version, asked without waiting.
  g_dbus_connection_call(self.bus_, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", kShortcutsInterface, "version"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000,
                         self.cancellable_, on_portal_checked, data);
}

GlobalShortcut::~GlobalShortcut() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (signals_) g_dbus_connection_signal_unsubscribe(bus_, signals_);
  if (bus_) g_object_unref(bus_);
  // The grab itself goes with the display connection.
  if (root_) {
    gdk_window_remove_filter(root_, on_root_event, this);
    g_object_unref(root_);
  }
}

void GlobalShortcut::on_portal_checked(GObject* source, GAsyncResult* result, gpointer data) {
  GError* failure = nullptr;
  const GVariantPtr reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure));
  const GErrorPtr error(failure);
  if (!reply) {
    const bool cancelled = g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!cancelled) static_cast<GlobalShortcut*>(data)->grab_on_x11();
    return;
  }
  static_cast<GlobalShortcut*>(data)->create_session();
}

void GlobalShortcut::grab_on_x11() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return bound_(false);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Window root = DefaultRootWindow(x);
  const int keycode = XKeysymToKeycode(x, XK_space);
  if (keycode == 0) return bound_(false);
  // Another program holding the key answers BadAccess; the trap keeps that from ending
  // the process, and the action `quick` stays for the desktop's own key settings.
  gdk_x11_display_error_trap_push(display);
  for (const unsigned locks : kLockCombinations) {
    XGrabKey(x, keycode, kModifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
  }
  if (gdk_x11_display_error_trap_pop(display) != 0) return bound_(false);
  keycode_ = keycode;
  root_ = gdk_x11_window_foreign_new_for_display(display, root);
  gdk_window_add_filter(root_, on_root_event, this);
  bound_(true);
}

void GlobalShortcut::create_session() {
  signals_ =
      g_dbus_connection_signal_subscribe(bus_, kPortalName, nullptr, nullptr, nullptr, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_portal_signal, this, nullptr);
  create_path_ = portal_request_path(bus_, kCreateToken);
  GVariantBuilder options = portal_options(kCreateToken);
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(kSessionToken));
  request("CreateSession", g_variant_new("(a{sv})", &options));
}

void GlobalShortcut::request(const char* method, GVariant* parameters) {
  g_dbus_connection_call(bus_, kPortalName, kPortalPath, kShortcutsInterface, method, parameters,
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, nullptr, nullptr);
}

void GlobalShortcut::on_portal_signal(GDBusConnection*, const char*, const char* path,
                                      const char* interface, const char* signal,
                                      GVariant* parameters, gpointer data) {
  auto& self = *static_cast<GlobalShortcut*>(data);
  if (g_str_equal(signal, "Activated") && g_str_equal(interface, kShortcutsInterface)) {
    const char* session = nullptr;
    const char* id = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
    if (self.session_ == session && g_str_equal(id, kShortcutId)) self.pressed_();
    return;
  }
  if (!g_str_equal(signal, "Response")) return;
  if (self.create_path_ != path && self.bind_path_ != path) return;
  guint32 response = 0;
  GVariant* held = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response, &held);
  const GVariantPtr results(held);
  // The user's choice of key, or a refusal.
  if (self.bind_path_ == path) return self.bound_(response == 0);
  const char* session = nullptr;
  // A refused or failed session leaves the action `quick` for the desktop's key settings.
  if (response != 0 || !g_variant_lookup(held, "session_handle", "&s", &session)) {
    return self.bound_(false);
  }
  self.session_ = session;
  GVariantBuilder shortcut;
  g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&shortcut, "{sv}", "description",
                        g_variant_new_string("岚笺 · 搜索并复制提示词 / Search and copy a prompt"));
  g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger",
                        g_variant_new_string(kPortalTrigger));
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &shortcut);
  GVariantBuilder options = portal_options(kBindToken);
  self.bind_path_ = portal_request_path(self.bus_, kBindToken);
  self.request("BindShortcuts",
               g_variant_new("(oa(sa{sv})sa{sv})", session, &shortcuts, "", &options));
}

}  // namespace lanjian::gtk
