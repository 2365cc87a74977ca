/*
 * Binds the sign-in, token exchange, sign-out and sync endpoints to handlers on one shared Routes
 * object, then passes the same PullAnswers on to the web routes. Each handler turns the request
 * into a call on Accounts, Storage or PullAnswers and writes the result with send or a rendered
 * page. push and pull first resolve the Authorization header through with_user, which answers a
 * storage error or a 401 itself. Each sign-in page carries a fresh CSRF cookie and its form value.
 */
#include "server/routes.h"

#include <memory>
#include <optional>
#include <string>

#include "base/text.h"
#include "protocol/service_paths.h"

#include "server/html_page.h"
#include "server/http_reply.h"
#include "server/login_page.h"
#include "server/pull_answers.h"
#include "server/secrets.h"
#include "server/sync.h"
#include "server/web_routes.h"

namespace lanjian::server {
namespace {

std::string client_address(const HttpRequest& request, const RouteOptions& options) {
  // The header counts only when trust_forwarded_for is set, and then only its last entry: for "a,
  // b" the address is "b", trimmed of white space.
  if (options.trust_forwarded_for && request.has_header("X-Forwarded-For")) {
    const std::string_view forwarded = request.header("X-Forwarded-For");
    const auto comma = forwarded.rfind(',');
    return std::string(trim_white_space(
        comma == std::string_view::npos ? forwarded : forwarded.substr(comma + 1)));
  }
  return request.remote_address;
}

class Routes {
 public:
  Routes(Accounts& accounts, Storage& storage, const RouteOptions& options,
         std::shared_ptr<PullAnswers> pulls)
      : accounts_(accounts), storage_(storage), options_(options), pulls_(std::move(pulls)) {}

  void login_page(const HttpRequest& request, HttpResponse& response) const {
    const auto link = request.query.find("return");
    // Without a return parameter the plain sign-in page is shown; with an invalid one the page
    // still renders, but with status 400 and the bad_return message.
    if (link == request.query.end()) return show_page(request, response, 200, std::nullopt, {}, {});
    const bool valid = valid_return_link(link->second);
    show_page(request, response, valid ? 200 : 400, link->second,
              valid ? std::nullopt : std::optional(Message::bad_return), {});
  }

  void login(const HttpRequest& request, HttpResponse& response) {
    const FormPairs fields = request.form();
    const auto field = [&](std::string_view name) {
      const auto found = fields.find(name);
      return found == fields.end() ? std::string() : found->second;
    };
    // for_browser is true when the form has no return field at all, as in the library page's own
    // sign-in; its refusal page then shows no return link.
    const SignInForm form{field("email"),
                          field("password"),
                          field("return"),
                          field("csrf"),
                          request.cookie(csrf_cookie_name(options_.https)),
                          fields.contains("signup"),
                          !fields.contains("return")};
    auto outcome = accounts_.sign_in(form, client_address(request, options_));
    if (const auto* signed_in = std::get_if<SignedIn>(&outcome)) {
      // A sign-in may succeed without a browser session, and then only the 303 redirect is sent.
      if (!signed_in->browser_session.empty()) {
        response.set_header("Set-Cookie",
                            browser_set_cookie(signed_in->browser_session, options_.https));
      }
      no_store(response);
      response.status = 303;
      response.set_header("Location", signed_in->location);
      return;
    }
    const Refusal refusal = std::get<Refusal>(outcome);
    // Retry-After is set only when the refusal carries a positive wait in seconds.
    if (refusal.retry_after_seconds > 0) {
      response.set_header("Retry-After", std::to_string(refusal.retry_after_seconds));
    }
    show_page(request, response, refusal.status,
              form.for_browser ? std::nullopt : std::optional(form.return_link), refusal.message,
              form.email);
  }

  void exchange(const HttpRequest& request, HttpResponse& response) {
    const Exchanged exchanged = accounts_.exchange(request.body);
    // The session cookie is set only when the exchange yielded a session; the answer is sent
    // either way.
    if (!exchanged.session.empty()) {
      response.set_header("Set-Cookie", std::string(protocol::kSessionCookie) + "=" +
                                            exchanged.session +
                                            "; Path=/; HttpOnly; Secure; SameSite=Lax");
    }
    send(request, response, exchanged.answer);
  }

  void logout(const HttpRequest& request, HttpResponse& response) {
    send(request, response, accounts_.sign_out(request.header("Authorization")));
  }

  void push(const HttpRequest& request, HttpResponse& response) {
    with_user(request, response, [&](const User& user) {
      send(request, response, server::push(storage_, user.id, request.body, options_.prompt_limit));
    });
  }

  void pull(const HttpRequest& request, HttpResponse& response) {
    with_user(request, response,
              [&](const User& user) { pulls_->answer(request, response, user.id); });
  }

 private:
  template <typename Work>
  void with_user(const HttpRequest& request, HttpResponse& response, Work work) {
    auto user = accounts_.session_user(request.header("Authorization"));
    // A failed session lookup is a storage failure, kept apart from an absent or unknown session,
    // which gets the 401.
    if (!user) return send(request, response, storage_failure(user.error()));
    if (!*user) return send(request, response, refuse(401, Message::signed_out));
    work(**user);
  }

  // The page with a fresh CSRF token: the cookie, and the server's keyed hash of it in the form.
  // `link`: the return link asked for; none for the library page's sign-in.
  void show_page(const HttpRequest& request, HttpResponse& response, int status,
                 const std::optional<std::string>& link, std::optional<Message> error,
                 std::string email) const {
    // An invalid link is swapped for an empty one, so it is never written into the page, while
    // valid still tells the page to show the error.
    const bool valid = !link || valid_return_link(*link);
    const CsrfPair csrf = accounts_.new_csrf();
    LoginPage page{language_of(request),
                   valid ? link : std::optional(std::string()),
                   valid,
                   csrf.field,
                   error,
                   accounts_.allows_signup(),
                   std::move(email)};
    // A new token pair is issued on every render, so a page shown again after a refused sign-in
    // carries a matching new cookie and field.
    response.set_header("Set-Cookie", csrf_set_cookie(csrf.cookie, options_.https));
    page_headers(response, login_page_policy());
    no_store(response);
    response.status = status;
    response.set_content(login_page_html(page), kHtml);
  }

  Accounts& accounts_;
  Storage& storage_;
  // Held by value, so the routes do not need the caller's RouteOptions to outlive install_routes.
  RouteOptions options_;
  std::shared_ptr<PullAnswers> pulls_;
};

}  // namespace

void install_routes(HttpRouter& router, Accounts& accounts, Storage& storage,
                    const RouteOptions& options) {
  // One pull answer, and its cache, for devices and browsers alike.
  auto pulls = std::make_shared<PullAnswers>(storage, options.pull_cache_bytes);
  // The lambdas capture the shared_ptr, which keeps Routes alive as long as the router holds them.
  auto routes = std::make_shared<Routes>(accounts, storage, options, pulls);
  using Request = const HttpRequest&;
  using Response = HttpResponse&;
  const std::string sign_in_page(protocol::kSignInPagePath);
  router.get(sign_in_page, [routes](Request q, Response r) { routes->login_page(q, r); });
  router.post(sign_in_page, [routes](Request q, Response r) { routes->login(q, r); });
  router.get(std::string(kStylePath), [](Request, Response r) {
    r.set_header("Cache-Control", "max-age=3600");
    r.set_content(page_style(), "text/css; charset=utf-8");
  });
  router.post(std::string(protocol::kExchangePath),
              [routes](Request q, Response r) { routes->exchange(q, r); });
  router.post(std::string(protocol::kSignOutPath),
              [routes](Request q, Response r) { routes->logout(q, r); });
  const std::string sync(protocol::kSyncPath);
  router.post(sync, [routes](Request q, Response r) { routes->push(q, r); });
  router.get(sync, [routes](Request q, Response r) { routes->pull(q, r); });
  install_web_routes(router, accounts, storage, options, std::move(pulls));
}

}  // namespace lanjian::server
