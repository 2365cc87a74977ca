#pragma once

// Which route answers a request: by method and path, a path given exactly or as a pattern
// whose groups the route reads from `HttpRequest::matches`. A request no route takes gets
// the service's 404.

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "server/http_message.h"

namespace lanjian::server {

using RouteHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

class HttpRouter {
 public:
  void get(std::string path, RouteHandler handler);
  void post(std::string path, RouteHandler handler);
  // `pattern` must match the whole (decoded) path.
  void get_matching(const std::string& pattern, RouteHandler handler);

  // The route's answer, or 404; runs on a worker thread, any number at once.
  [[nodiscard]] HttpResponse handle(HttpRequest& request) const;

 private:
  struct Route {
    std::string method;
    std::string path;  // exact, when `pattern` is not set
    std::optional<std::regex> pattern;
    RouteHandler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace lanjian::server
