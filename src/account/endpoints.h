#pragma once

// The account service's endpoints, each a path under the service's base URL (no trailing
// slash), and the requests the core sends them.

#include <string>
#include <string_view>

#include "account/http_client.h"
#include "base/result.h"
#include "bundle_config.h"

namespace lanjian {

inline constexpr std::string_view kSignInPagePath = "/login/";
inline constexpr std::string_view kExchangePath = "/api/auth/client-exchange";
inline constexpr std::string_view kSyncPath = "/api/prompts/sync";
inline constexpr std::string_view kSignOutPath = "/api/auth/logout";
inline constexpr std::string_view kDownloadsPath = "/download/";

// The link the service sends the browser to after sign-in is the application's scheme
// (the bundle's) with this host, and the state and token as its query.
inline constexpr std::string_view kSignInLinkHost = "auth";

// The sign-in page, with the link for `state` as its one query pair `return`. Fails with the
// URL parser's text when the service URL does not make a URL.
[[nodiscard]] Result<std::string> sign_in_page_url(std::string_view service,
                                                   std::string_view state);

// POST {"token": token}.
[[nodiscard]] HttpRequest exchange_request(std::string_view service, std::string_view token);
// POST of a push body, authorised by the session.
[[nodiscard]] HttpRequest push_request(std::string_view service, std::string_view session,
                                       std::string body);
// GET of the service's whole current library, authorised by the session.
[[nodiscard]] HttpRequest pull_request(std::string_view service, std::string_view session);
// POST without a body, ending the session at the service.
[[nodiscard]] HttpRequest sign_out_request(std::string_view service, std::string_view session);

}  // namespace lanjian
