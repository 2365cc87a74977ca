/*
 * Picks, for each request, the first route added whose method and path fit. The path is compared
 * exactly, or by a regex that must match it whole and whose capture groups reach the handler
 * through the request.
 */
#include "server/http_router.h"

#include "server/http_reply.h"

namespace lanjian::server {

void HttpRouter::get(std::string path, RouteHandler handler) {
  routes_.push_back(Route{"GET", std::move(path), std::nullopt, std::move(handler)});
}

void HttpRouter::post(std::string path, RouteHandler handler) {
  routes_.push_back(Route{"POST", std::move(path), std::nullopt, std::move(handler)});
}

void HttpRouter::get_matching(const std::string& pattern, RouteHandler handler) {
  routes_.push_back(Route{"GET", {}, std::regex(pattern), std::move(handler)});
}

HttpResponse HttpRouter::handle(HttpRequest& request) const {
  HttpResponse response;
  for (const Route& route : routes_) {
    // HEAD is GET without the body, which the connection leaves out.
    const bool head = request.method == "HEAD" && route.method == "GET";
    if (route.method != request.method && !head) continue;
    if (!route.pattern) {
      if (route.path != request.path) continue;
    } else {
      std::smatch found;
      if (!std::regex_match(request.path, found, *route.pattern)) continue;
      // Group 0 is the whole path and is skipped: pattern "/p/(\d+)" on path "/p/7" leaves matches
      // as {"7"}.
      request.matches.assign(found.begin() + 1, found.end());
    }
    route.handler(request, response);
    return response;
  }
  // No route fit, including a path that only another method serves.
  return refusal(request, 404);
}

}  // namespace lanjian::server
