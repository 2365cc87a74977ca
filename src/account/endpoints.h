#pragma once

// The requests the core sends the account service's endpoints (protocol/service_paths.h).

#include <string>
#include <string_view>

#include "account/http_client.h"
#include "base/result.h"
#include "bundle_config.h"
#include "protocol/service_paths.h"

namespace lanjian {

// The sign-in page, with the link for `state` as its one query pair `return`. Fails with the
// URL parser's text when the service URL does not make a URL.
[[nodiscard]] Result<std::string> sign_in_page_url(std::string_view service,
                                                   std::string_view state);

// POST of the exchange body of the sign-in link's one-time `token`.
[[nodiscard]] HttpRequest exchange_request(std::string_view service, std::string_view token);
// POST of a push body, authorised by the session.
[[nodiscard]] HttpRequest push_request(std::string_view service, std::string_view session,
                                       std::string body);
// GET of the service's whole current library, authorised by the session; with the tag of the
// library the device holds (empty: none), which the service answers 304 while it is current.
[[nodiscard]] HttpRequest pull_request(std::string_view service, std::string_view session,
                                       std::string_view held_tag);
// POST without a body, ending the session at the service.
[[nodiscard]] HttpRequest sign_out_request(std::string_view service, std::string_view session);

}  // namespace lanjian
