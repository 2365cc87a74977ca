#include "shell/gtk/hand_over.h"

#include <string>

#include "shell/gtk/glib_handles.h"

namespace lanjian::gtk {
namespace {

constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr guint32 kReleased = 1;    // ReleaseName: DBUS_RELEASE_NAME_REPLY_RELEASED
constexpr guint32 kDoNotQueue = 4;  // RequestName: DBUS_NAME_FLAG_DO_NOT_QUEUE

Result<guint32> ask_bus(GDBusConnection* bus, const char* method, GVariant* arguments) {
  GError* error = nullptr;
  const GVariantPtr reply(g_dbus_connection_call_sync(bus, kBus, kBusPath, kBus, method, arguments,
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                                      -1, nullptr, &error));
  if (!reply) {
    const GErrorPtr owned(error);
    return within(ErrorCode::name_hand_over_failed, fail(ErrorCode::shell_failed, owned->message));
  }
  guint32 answer = 0;
  g_variant_get(reply.get(), "(u)", &answer);
  return answer;
}

}  // namespace

Result<void> hand_over(GApplication* application, const std::filesystem::path& program) {
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  const char* name = g_application_get_application_id(application);
  if (bus) {
    TRY_ASSIGN(const guint32 released, ask_bus(bus, "ReleaseName", g_variant_new("(s)", name)));
    if (released != kReleased) return fail(ErrorCode::name_not_held);
  }
  std::string path = program.string();
  gchar* argv[] = {path.data(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    const GErrorPtr owned(error);
    if (bus) (void)ask_bus(bus, "RequestName", g_variant_new("(su)", name, kDoNotQueue));
    return within(ErrorCode::launch_failed, fail(ErrorCode::shell_failed, owned->message));
  }
  return {};
}

}  // namespace lanjian::gtk
