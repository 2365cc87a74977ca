/*
 * Derives the Request object path a portal answers on, and starts a call's options with the
 * matching handle token.
 */
#include "shell/gtk/portal_request.h"

namespace lanjian::gtk {

std::string portal_request_path(GDBusConnection* bus, std::string_view token) {
  // A unique name ":1.42" becomes "1_42": the leading colon is dropped and dots are replaced.
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + std::string(token);
}

GVariantBuilder portal_options(const char* token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token));
  return options;
}

}  // namespace lanjian::gtk
