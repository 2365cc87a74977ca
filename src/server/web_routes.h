#pragma once

// The library page for a signed-in browser: the document at "/", the account's prompts and
// its changes under "/web/", and the page's own files under "/web/assets/". A browser
// session (accounts.h) opens them; the changes go through the devices' push rules, as one
// more device, and take the page's CSRF token and a request from the page itself.

#include <memory>

#include "server/accounts.h"
#include "server/http_router.h"
#include "server/pull_answers.h"
#include "server/routes.h"
#include "server/storage.h"

namespace lanjian::server {

void install_web_routes(HttpRouter& router, Accounts& accounts, Storage& storage,
                        const RouteOptions& options, std::shared_ptr<PullAnswers> pulls);

}  // namespace lanjian::server
