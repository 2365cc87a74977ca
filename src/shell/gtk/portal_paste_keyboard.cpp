#include "shell/gtk/portal_paste_keyboard.h"

#include <X11/keysym.h>
#include <glib.h>

#include <string_view>
#include <utility>

#include "base/atomic_write.h"
#include "shell/gtk/glib_handles.h"
#include "shell/gtk/portal_request.h"

namespace lanjian::gtk {
namespace {

constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kCreateToken = "lanjian_paste_create";
constexpr const char* kSelectToken = "lanjian_paste_select";
constexpr const char* kStartToken = "lanjian_paste_start";
constexpr const char* kSessionToken = "lanjian_paste";
// The portal's device type KEYBOARD, and "persist until revoked" for the consent.
constexpr guint32 kKeyboard = 1;
constexpr guint32 kPersistUntilRevoked = 2;
constexpr guint32 kPressed = 1;
constexpr guint32 kReleased = 0;
constexpr unsigned kFocusBackMs = 60;

std::string read_token(const std::filesystem::path& file) {
  char* contents = nullptr;
  if (!g_file_get_contents(file.c_str(), &contents, nullptr, nullptr)) return {};
  const GText text(contents);
  return text.get();
}

}  // namespace

bool remote_desktop_portal_offered() {
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kRemoteDesktop, "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr));
  return reply != nullptr;
}

PortalPasteKeyboard::PortalPasteKeyboard(std::filesystem::path token_file)
    : token_file_(std::move(token_file)) {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) stage_ = Stage::refused;
}

PortalPasteKeyboard::~PortalPasteKeyboard() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (signals_) g_dbus_connection_signal_unsubscribe(bus_, signals_);
  if (bus_) g_object_unref(bus_);
}

std::optional<PasteKey> PortalPasteKeyboard::key_for(unsigned long) {
  if (stage_ == Stage::refused) return std::nullopt;
  return kCtrlV;
}

void PortalPasteKeyboard::press(unsigned long, const PasteKey& key,
                                std::function<void(bool pressed)> done) {
  switch (stage_) {
    case Stage::refused:
      return done(false);
    case Stage::started:
      return send_later(key, std::move(done));
    case Stage::idle:
      start_session();
      [[fallthrough]];
    case Stage::starting:
      waiting_.push_back({key, std::move(done)});
  }
}

void PortalPasteKeyboard::start_session() {
  stage_ = Stage::starting;
  signals_ = g_dbus_connection_signal_subscribe(bus_, kPortalName, "org.freedesktop.portal.Request",
                                                "Response", nullptr, nullptr,
                                                G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  create_path_ = portal_request_path(bus_, kCreateToken);
  GVariantBuilder options = portal_options(kCreateToken);
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(kSessionToken));
  call("CreateSession", g_variant_new("(a{sv})", &options));
}

void PortalPasteKeyboard::call(const char* method, GVariant* parameters) {
  g_dbus_connection_call(bus_, kPortalName, kPortalPath, kRemoteDesktop, method, parameters,
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, nullptr, nullptr);
}

void PortalPasteKeyboard::on_signal(GDBusConnection*, const char*, const char* path, const char*,
                                    const char*, GVariant* parameters, gpointer data) {
  guint32 response = 0;
  GVariant* held = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response, &held);
  const GVariantPtr results(held);
  static_cast<PortalPasteKeyboard*>(data)->answered(path, response, held);
}

void PortalPasteKeyboard::answered(const std::string& path, guint32 response, GVariant* results) {
  if (path != create_path_ && path != select_path_ && path != start_path_) return;
  if (response != 0) return settle(false);
  if (path == create_path_) {
    const char* session = nullptr;
    if (!g_variant_lookup(results, "session_handle", "&s", &session)) return settle(false);
    session_ = session;
    select_path_ = portal_request_path(bus_, kSelectToken);
    GVariantBuilder options = portal_options(kSelectToken);
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboard));
    g_variant_builder_add(&options, "{sv}", "persist_mode",
                          g_variant_new_uint32(kPersistUntilRevoked));
    if (const std::string token = read_token(token_file_); !token.empty()) {
      g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
    }
    return call("SelectDevices", g_variant_new("(oa{sv})", session_.c_str(), &options));
  }
  if (path == select_path_) {
    start_path_ = portal_request_path(bus_, kStartToken);
    GVariantBuilder options = portal_options(kStartToken);
    return call("Start", g_variant_new("(osa{sv})", session_.c_str(), "", &options));
  }
  guint32 devices = 0;
  if (!g_variant_lookup(results, "devices", "u", &devices) || !(devices & kKeyboard)) {
    return settle(false);
  }
  // Each start hands out the next token; the one used is spent.
  if (const char* token = nullptr; g_variant_lookup(results, "restore_token", "&s", &token)) {
    // Without it the user is only asked again at the next start.
    static_cast<void>(atomic_write(token_file_, token));
  }
  settle(true);
}

void PortalPasteKeyboard::settle(bool started) {
  stage_ = started ? Stage::started : Stage::refused;
  for (Waiting& waiting : std::exchange(waiting_, {})) {
    if (started) {
      send_later(waiting.key, std::move(waiting.done));
    } else {
      waiting.done(false);
    }
  }
}

void PortalPasteKeyboard::send_later(const PasteKey& key, std::function<void(bool)> done) {
  struct Later {
    PortalPasteKeyboard* self;
    PasteKey key;
    std::function<void(bool)> done;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kFocusBackMs,
      [](gpointer data) {
        auto& later = *static_cast<Later*>(data);
        later.self->send(later.key);
        later.done(true);
        return G_SOURCE_REMOVE;
      },
      new Later{this, key, std::move(done)},
      [](gpointer data) { delete static_cast<Later*>(data); });
}

void PortalPasteKeyboard::send(const PasteKey& key) {
  const auto keysym = [&](guint32 symbol, guint32 state) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    call("NotifyKeyboardKeysym", g_variant_new("(oa{sv}iu)", session_.c_str(), &options,
                                               static_cast<gint32>(symbol), state));
  };
  const guint32 letter = key.key == "Insert" ? XK_Insert : XK_v;
  if (key.control) keysym(XK_Control_L, kPressed);
  if (key.shift) keysym(XK_Shift_L, kPressed);
  keysym(letter, kPressed);
  keysym(letter, kReleased);
  if (key.shift) keysym(XK_Shift_L, kReleased);
  if (key.control) keysym(XK_Control_L, kReleased);
}

}  // namespace lanjian::gtk
