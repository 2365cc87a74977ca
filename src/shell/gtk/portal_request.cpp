#include "shell/gtk/portal_request.h"

namespace lanjian::gtk {

std::string portal_request_path(GDBusConnection* bus, std::string_view token) {
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + std::string(token);
}

}  // namespace lanjian::gtk
