#include "server/web_routes.h"

#include <optional>
#include <string>

#include "protocol/service_paths.h"
#include "server/http_reply.h"
#include "server/sync.h"
#include "server/web_assets.h"
#include "server/web_page.h"

namespace lanjian::server {
namespace {

constexpr std::string_view kDocumentName = "index.html";

// "scheme://host[:port]" of a URL.
std::string origin_of(std::string_view url) {
  const auto host = url.find("://");
  if (host == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, url.find('/', host + 3)));
}

class WebRoutes {
 public:
  WebRoutes(Accounts& accounts, Storage& storage, const RouteOptions& options,
            std::shared_ptr<PullAnswers> pulls)
      : accounts_(accounts),
        storage_(storage),
        options_(options),
        origin_(origin_of(options.public_url)),
        pulls_(std::move(pulls)) {}

  void document(const HttpRequest& request, HttpResponse& response) {
    if (!signed_in(request, response, true)) return;
    const WebAsset* page = find_web_asset(kDocumentName);
    if (!page) return send(request, response, refuse(404, Message::not_found));
    web_page_headers(response);
    no_store(response);
    response.set_content(web_document(page->bytes, accounts_.browser_csrf(session_of(request)),
                                      language_of(request)),
                         kHtml);
  }

  void prompts(const HttpRequest& request, HttpResponse& response) {
    const auto user = signed_in(request, response, false);
    if (user) pulls_->answer(request, response, user->id);
  }

  void sync(const HttpRequest& request, HttpResponse& response) {
    const auto user = from_page(request, response);
    if (user)
      send(request, response, push(storage_, user->id, request.body, options_.prompt_limit));
  }

  void logout(const HttpRequest& request, HttpResponse& response) {
    if (!from_page(request, response)) return;
    if (auto ended = accounts_.end_browser_session(session_of(request)); !ended) {
      return send(request, response, storage_failure(ended.error()));
    }
    response.set_header("Set-Cookie", browser_clear_cookie(options_.https));
    send(request, response, Answer{204, {}, std::nullopt});
  }

  static void asset(const HttpRequest& request, HttpResponse& response) {
    const WebAsset* asset = find_web_asset(request.matches.at(0));
    if (!asset) return send(request, response, refuse(404, Message::not_found));
    web_page_headers(response);
    // Asked again each time, answered 304 while unchanged: a new server's page never mixes
    // with an old one's scripts.
    response.set_header("Cache-Control", "no-cache");
    response.set_header("ETag", std::string(asset->etag));
    if (tag_matches(request.header("If-None-Match"), asset->etag)) {
      response.status = 304;
      return;
    }
    response.set_content(std::string(asset->bytes), asset->content_type);
  }

 private:
  [[nodiscard]] std::string session_of(const HttpRequest& request) const {
    return request.cookie(browser_cookie_name(options_.https));
  }

  // The account of the browser's session. Without one the answer is written: the sign-in page
  // for the document, 401 for the rest.
  std::optional<User> signed_in(const HttpRequest& request, HttpResponse& response, bool document) {
    auto user = accounts_.browser_user(session_of(request));
    if (!user) {
      send(request, response, storage_failure(user.error()));
      return std::nullopt;
    }
    if (*user) return std::move(**user);
    if (document) {
      no_store(response);
      response.status = 303;
      response.set_header("Location", std::string(protocol::kSignInPagePath));
    } else {
      send(request, response, refuse(401, Message::signed_out));
    }
    return std::nullopt;
  }

  // The account, for a request that changes something: it must come from the page itself
  // (the browser does not call it cross-site, and its Origin, when sent, is this service's)
  // and carry the page's CSRF token, which another site can neither read nor make. 403 else.
  std::optional<User> from_page(const HttpRequest& request, HttpResponse& response) {
    auto user = signed_in(request, response, false);
    if (!user) return std::nullopt;
    if (!same_origin(request) ||
        !accounts_.browser_csrf_matches(session_of(request), request.header("X-CSRF-Token"))) {
      send(request, response, refuse(403, Message::not_from_page));
      return std::nullopt;
    }
    return user;
  }

  // The service's own origin is its public URL's, or, when none was given, the one the
  // browser reached it by: a page of another site sends its own Origin with this Host.
  [[nodiscard]] bool same_origin(const HttpRequest& request) const {
    if (request.header("Sec-Fetch-Site") == "cross-site") return false;
    if (!request.has_header("Origin")) return true;
    const std::string_view origin = request.header("Origin");
    const std::string reached =
        std::string(options_.https ? "https://" : "http://") + std::string(request.header("Host"));
    return origin == origin_ || (request.has_header("Host") && origin == reached);
  }

  Accounts& accounts_;
  Storage& storage_;
  RouteOptions options_;
  std::string origin_;
  std::shared_ptr<PullAnswers> pulls_;
};

}  // namespace

void install_web_routes(HttpRouter& router, Accounts& accounts, Storage& storage,
                        const RouteOptions& options, std::shared_ptr<PullAnswers> pulls) {
  auto routes = std::make_shared<WebRoutes>(accounts, storage, options, std::move(pulls));
  using Request = const HttpRequest&;
  using Response = HttpResponse&;
  router.get("/", [routes](Request q, Response r) { routes->document(q, r); });
  router.get("/web/prompts", [routes](Request q, Response r) { routes->prompts(q, r); });
  router.post("/web/sync", [routes](Request q, Response r) { routes->sync(q, r); });
  router.post("/web/logout", [routes](Request q, Response r) { routes->logout(q, r); });
  router.get_matching("/web/assets/([a-z0-9_.-]+)", &WebRoutes::asset);
}

}  // namespace lanjian::server
