#include "server/routes.h"

#include <optional>
#include <string>

#include "base/text.h"
#include "protocol/service_paths.h"

#include "server/answer_encoding.h"
#include "server/html_page.h"
#include "server/http_reply.h"
#include "server/login_page.h"
#include "server/pull_cache.h"
#include "server/secrets.h"
#include "server/sync.h"

namespace lanjian::server {
namespace {

const std::string kNone;

std::string client_address(const HttpRequest& request, const RouteOptions& options) {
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
  Routes(Accounts& accounts, Storage& storage, const RouteOptions& options)
      : accounts_(accounts), storage_(storage), options_(options) {
    if (options.pull_cache_bytes > 0) cache_.emplace(options.pull_cache_bytes);
  }

  void login_page(const HttpRequest& request, HttpResponse& response) const {
    const auto link = request.query.find("return");
    const std::string& return_link = link == request.query.end() ? kNone : link->second;
    const bool valid = valid_return_link(return_link);
    show_page(request, response, valid ? 200 : 400, return_link,
              valid ? std::nullopt : std::optional(Message::bad_return), {});
  }

  void login(const HttpRequest& request, HttpResponse& response) {
    const FormPairs fields = request.form();
    const auto field = [&](std::string_view name) {
      const auto found = fields.find(name);
      return found == fields.end() ? std::string() : found->second;
    };
    const SignInForm form{field("email"),
                          field("password"),
                          field("return"),
                          field("csrf"),
                          request.cookie(csrf_cookie_name(options_.https)),
                          fields.contains("signup")};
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
    show_page(request, response, refusal.status, form.return_link, refusal.message, form.email);
  }

  void exchange(const HttpRequest& request, HttpResponse& response) {
    const Exchanged exchanged = accounts_.exchange(request.body);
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
    with_user(request, response, [&](const User& user) {
      // Read before the prompts, so the answer is at least as new as the tag it carries.
      const auto revision = storage_.account_revision(user.id);
      if (!revision) return send(request, response, storage_failure(revision.error()));
      const std::string tag = pull_tag(*revision);
      if (tag_matches(request.header(protocol::kHeldTagHeader), tag)) {
        return not_modified(response, tag);
      }
      if (cache_ && accepts_gzip(request.header("Accept-Encoding"))) {
        return cached_pull(request, response, user.id, *revision);
      }
      auto body = server::pull(storage_, user.id, kPullPage);
      if (!body) return send(request, response, storage_failure(body.error()));
      pull_headers(response, tag);
      response.set_header("Content-Type", kJson);
      response.stream = std::move(*body);
    });
  }

 private:
  template <typename Work>
  void with_user(const HttpRequest& request, HttpResponse& response, Work work) {
    auto user = accounts_.session_user(request.header("Authorization"));
    if (!user) return send(request, response, storage_failure(user.error()));
    if (!*user) return send(request, response, refuse(401, Message::signed_out));
    work(**user);
  }

  // The compressed answer made once for every device of the account that pulls this revision.
  void cached_pull(const HttpRequest& request, HttpResponse& response, const std::string& user,
                   std::int64_t revision) {
    const auto kept = cache_->answer(user, revision, [&]() -> Result<std::string> {
      TRY_ASSIGN(auto body, server::pull(storage_, user, kWholePullPage));
      return gzip_whole(*body);
    });
    if (!kept) return send(request, response, storage_failure(kept.error()));
    pull_headers(response, pull_tag(kept->revision));
    response.set_content(*kept->body, kJson);
    mark_gzipped(response);
  }

  static void pull_headers(HttpResponse& response, const std::string& tag) {
    no_store(response);
    response.set_header(std::string(protocol::kPullTagHeader), tag);
  }

  // The device holds the library as it stands: no body, nothing read.
  static void not_modified(HttpResponse& response, const std::string& tag) {
    pull_headers(response, tag);
    response.status = 304;
  }

  // The page with a fresh CSRF token: the cookie, and the server's keyed hash of it in the form.
  void show_page(const HttpRequest& request, HttpResponse& response, int status,
                 const std::string& link, std::optional<Message> error, std::string email) const {
    const bool valid = valid_return_link(link);
    const CsrfPair csrf = accounts_.new_csrf();
    LoginPage page{language_of(request),
                   valid ? link : std::string(),
                   valid,
                   csrf.field,
                   error,
                   accounts_.allows_signup(),
                   std::move(email)};
    response.set_header("Set-Cookie", csrf_set_cookie(csrf.cookie, options_.https));
    page_headers(response, login_page_policy());
    no_store(response);
    response.status = status;
    response.set_content(login_page_html(page), kHtml);
  }

  Accounts& accounts_;
  Storage& storage_;
  RouteOptions options_;
  std::optional<PullCache> cache_;
};

}  // namespace

void install_routes(HttpRouter& router, Accounts& accounts, Storage& storage,
                    const RouteOptions& options) {
  auto routes = std::make_shared<Routes>(accounts, storage, options);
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
}

}  // namespace lanjian::server
