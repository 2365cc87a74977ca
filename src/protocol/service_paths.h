#pragma once

// Where the application and the account service meet: the service's paths (under its base
// URL, which has no trailing slash), the sign-in link's host, and the session cookie's name.
// Both sides read them from here only.

#include <string>
#include <string_view>

namespace lanjian::protocol {

inline constexpr std::string_view kSignInPagePath = "/login/";
inline constexpr std::string_view kExchangePath = "/api/auth/client-exchange";
inline constexpr std::string_view kSyncPath = "/api/prompts/sync";
inline constexpr std::string_view kSignOutPath = "/api/auth/logout";
inline constexpr std::string_view kDownloadsPath = "/download/";
// Followed by "{target}/{arch}/{current_version}".
inline constexpr std::string_view kUpdatePath = "/api/desktop/update/";

// The link the service sends the browser to after sign-in is the application's scheme with
// this host, and `state` and `token` as its query.
inline constexpr std::string_view kSignInLinkHost = "auth";

// The sign-in page's `return` up to its state: the application asks for it, the service takes
// nothing else.
[[nodiscard]] inline std::string sign_in_return_prefix(std::string_view scheme) {
  return std::string(scheme) + "://" + std::string(kSignInLinkHost) + "?state=";
}
// A pull answer names the account's state in its ETag; a device sends the last one it
// merged back as If-None-Match, and the service answers 304 with no body while nothing has
// changed. Either side without them still syncs: a pull without the header is answered whole.
inline constexpr std::string_view kPullTagHeader = "ETag";
inline constexpr std::string_view kHeldTagHeader = "If-None-Match";

// The exchange's answer sets the session in this cookie.
inline constexpr std::string_view kSessionCookie = "tavrin_session";

}  // namespace lanjian::protocol
