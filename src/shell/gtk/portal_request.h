#pragma once

// What every XDG desktop portal call shares: the portal's bus name and object, and the
// object path of the Request whose Response signal answers a call made with a token.

#include <gio/gio.h>

#include <string>
#include <string_view>

namespace lanjian::gtk {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// The portal names each request after the caller's unique bus name and its token.
[[nodiscard]] std::string portal_request_path(GDBusConnection* bus, std::string_view token);

// A call's options (a{sv}) started with its `handle_token`, for more to be added.
[[nodiscard]] GVariantBuilder portal_options(const char* token);

}  // namespace lanjian::gtk
