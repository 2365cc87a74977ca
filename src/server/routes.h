#pragma once

// The service's HTTP face: the sign-in page and its form, the token exchange, sign-out, the
// two sync endpoints and the library page (web_routes.h), each a thin translation to Accounts
// and the sync work. Every
// answer that is not 2xx carries a JSON `error` text (the sign-in page: HTML) in the
// request's language.

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/accounts.h"
#include "server/http_router.h"
#include "server/storage.h"

namespace lanjian::server {

struct RouteOptions {
  std::int64_t prompt_limit;
  // The `Secure` mark of the sign-in page's CSRF cookie: only when the public URL is https,
  // so a plain-HTTP test or loopback setup still works in every browser.
  bool https = false;
  // Behind a reverse proxy the peer is the proxy; the last X-Forwarded-For entry (added by
  // that proxy) then names the client for the per-address rate limit.
  bool trust_forwarded_for = false;
  // The bytes of compressed pull answers kept (pull_cache.h); 0 keeps none.
  std::size_t pull_cache_bytes = 0;
  // The service's public URL: the library page takes changes only from its own origin.
  std::string public_url;
};

void install_routes(HttpRouter& router, Accounts& accounts, Storage& storage,
                    const RouteOptions& options);

}  // namespace lanjian::server
