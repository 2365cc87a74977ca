#include "server/routes.h"

#include <string>

#include "server/html_page.h"
#include "server/http_reply.h"
#include "server/login_page.h"
#include "server/secrets.h"
#include "server/sync.h"

namespace lanjian::server {
namespace {

std::string cookie_value(const httplib::Request& request, std::string_view name) {
  const std::string header = request.get_header_value("Cookie");
  std::string_view rest = header;
  while (!rest.empty()) {
    const auto end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
  }
  return {};
}

std::string client_address(const httplib::Request& request, const RouteOptions& options) {
  if (options.trust_forwarded_for && request.has_header("X-Forwarded-For")) {
    const std::string forwarded = request.get_header_value("X-Forwarded-For");
    const auto comma = forwarded.rfind(',');
    std::string last = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
    while (!last.empty() && last.front() == ' ') last.erase(0, 1);
    return last;
  }
  return request.remote_addr;
}

class Routes {
 public:
  Routes(Accounts& accounts, Storage& storage, const RouteOptions& options)
      : accounts_(accounts), storage_(storage), options_(options) {}

  void login_page(const httplib::Request& request, httplib::Response& response) const {
    const std::string link = request.get_param_value("return");
    const bool valid = valid_return_link(link);
    show_page(request, response, valid ? 200 : 400, link,
              valid ? std::nullopt : std::optional(Message::bad_return));
  }

  void login(const httplib::Request& request, httplib::Response& response) {
    const SignInForm form{request.get_param_value("email"),
                          request.get_param_value("password"),
                          request.get_param_value("return"),
                          request.get_param_value("csrf"),
                          cookie_value(request, csrf_cookie_name(options_.https)),
                          request.has_param("signup")};
    auto outcome = accounts_.sign_in(form, client_address(request, options_));
    if (const auto* link = std::get_if<std::string>(&outcome)) {
      no_store(response);
      response.status = 303;
      response.set_header("Location", *link);
      return;
    }
    const Refusal refusal = std::get<Refusal>(outcome);
    if (refusal.retry_after_seconds > 0) {
      response.set_header("Retry-After", std::to_string(refusal.retry_after_seconds));
    }
    show_page(request, response, refusal.status, form.return_link, refusal.message);
  }

  void exchange(const httplib::Request& request, httplib::Response& response) {
    const Exchanged exchanged = accounts_.exchange(request.body);
    if (!exchanged.session.empty()) {
      response.set_header("Set-Cookie", "tavrin_session=" + exchanged.session +
                                            "; Path=/; HttpOnly; Secure; SameSite=Lax");
    }
    send(request, response, exchanged.answer);
  }

  void logout(const httplib::Request& request, httplib::Response& response) {
    send(request, response, accounts_.sign_out(request.get_header_value("Authorization")));
  }

  void push(const httplib::Request& request, httplib::Response& response) {
    with_user(request, response, [&](const User& user) {
      return server::push(storage_, user.id, request.body, options_.prompt_limit);
    });
  }

  void pull(const httplib::Request& request, httplib::Response& response) {
    with_user(request, response, [&](const User& user) { return server::pull(storage_, user.id); });
  }

 private:
  template <typename Work>
  void with_user(const httplib::Request& request, httplib::Response& response, Work work) {
    auto user = accounts_.session_user(request.get_header_value("Authorization"));
    if (!user) return send(request, response, storage_failure(user.error()));
    if (!*user) return send(request, response, refuse(401, Message::signed_out));
    send(request, response, work(**user));
  }

  // The page with a fresh CSRF token: the cookie, and the server's keyed hash of it in the form.
  void show_page(const httplib::Request& request, httplib::Response& response, int status,
                 const std::string& link, std::optional<Message> error) const {
    const bool valid = valid_return_link(link);
    const CsrfPair csrf = accounts_.new_csrf();
    LoginPage page{language_of(request),     valid ? link : std::string(), valid, csrf.field, error,
                   accounts_.allows_signup()};
    response.set_header("Set-Cookie", csrf_set_cookie(csrf.cookie, options_.https));
    page_headers(response, login_page_policy());
    no_store(response);
    response.status = status;
    response.set_content(login_page_html(page), kHtml);
  }

  Accounts& accounts_;
  Storage& storage_;
  RouteOptions options_;
};

}  // namespace

void install_routes(httplib::Server& server, Accounts& accounts, Storage& storage,
                    const RouteOptions& options) {
  auto routes = std::make_shared<Routes>(accounts, storage, options);
  using Request = const httplib::Request&;
  using Response = httplib::Response&;
  server.Get("/login/", [routes](Request q, Response r) { routes->login_page(q, r); });
  server.Post("/login/", [routes](Request q, Response r) { routes->login(q, r); });
  server.Get(std::string(kStylePath), [](Request, Response r) {
    r.set_header("Cache-Control", "max-age=3600");
    r.set_content(std::string(page_style()), "text/css; charset=utf-8");
  });
  server.Post("/api/auth/client-exchange",
              [routes](Request q, Response r) { routes->exchange(q, r); });
  server.Post("/api/auth/logout", [routes](Request q, Response r) { routes->logout(q, r); });
  server.Post("/api/prompts/sync", [routes](Request q, Response r) { routes->push(q, r); });
  server.Get("/api/prompts/sync", [routes](Request q, Response r) { routes->pull(q, r); });
  server.set_payload_max_length(kBodyLimit);
  // Answers the routes did not write (no route, a body over the limit, a bad request line)
  // still carry a JSON error text.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](Request request, Response response) {
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const Message message = response.status == 413   ? Message::body_too_large
                                : response.status == 404 ? Message::not_found
                                : response.status == 416 ? Message::range_not_satisfiable
                                : response.status >= 500 ? Message::internal
                                                         : Message::not_json;
        response.set_content(error_json(message, language_of(request)), kJson);
        return httplib::Server::HandlerResponse::Handled;
      }));
}

}  // namespace lanjian::server
