// The service's handling of a request from its bytes: the parser with the connection's
// limits and checks, then the routes of sign-in, token exchange, push and pull and the library
// page's over a real storage. The first byte's lowest bit signs the request in (a session of
// the fuzz's own account is added to its headers), its next bit signs a browser in (the page's
// cookie and CSRF token), so the fuzzer reaches the push and pull of both without having to
// guess a token.

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "base/error_words.h"
#include "fuzz_support.h"
#include "server/accounts.h"
#include "server/answer_encoding.h"
#include "server/http_request_reader.h"
#include "server/routes.h"
#include "server/secrets.h"
#include "server/sqlite_storage.h"

using namespace lanjian;
using namespace lanjian::server;

namespace {

struct Service {
  std::unique_ptr<SqliteStorage> storage;
  std::unique_ptr<Accounts> accounts;
  HttpRouter router;
  std::string session;
  std::string browser_cookie;
  std::string browser_csrf;
};

template <typename Value>
Value must(Result<Value> result) {
  if (!result) throw std::runtime_error(describe(result.error()));
  return std::move(*result);
}

Service& service() {
  static Service service = [] {
    if (auto ready = sodium_ready(); !ready) throw std::runtime_error(describe(ready.error()));
    Service made;
    made.storage = must(SqliteStorage::open(fuzz::scratch_dir()));
    made.accounts = must(Accounts::create(*made.storage, true, system_now, PasswordCost::least()));
    const User user = must(made.accounts->add_user("fuzz@example.com", "a long password"));
    made.session = random_token();
    if (auto added =
            made.storage->add_session(token_hash(made.session), user.id, epoch_ms(system_now()));
        !added) {
      throw std::runtime_error(describe(added.error()));
    }
    const CsrfPair form_csrf = made.accounts->new_csrf();
    SignInForm browser{
        "fuzz@example.com", "a long password", {}, form_csrf.field, form_csrf.cookie, false, true};
    auto signed_in = made.accounts->sign_in(browser, "127.0.0.1");
    const auto* browser_session = std::get_if<SignedIn>(&signed_in);
    if (!browser_session) throw std::runtime_error("the browser's sign-in was refused");
    made.browser_cookie =
        std::string(browser_cookie_name(false)) + "=" + browser_session->browser_session;
    made.browser_csrf = made.accounts->browser_csrf(browser_session->browser_session);
    install_routes(made.router, *made.accounts, *made.storage,
                   RouteOptions{1000, false, false, std::size_t{1} << 20, "http://l"});
    return made;
  }();
  return service;
}

// The parser fed everything, as the connection would over as many reads as it takes.
bool parse(RequestParser& parser, std::string_view bytes) {
  boost::system::error_code error;
  while (!parser.is_done()) {
    const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
    bytes.remove_prefix(used);
    if (error == boost::beast::http::error::need_more && bytes.empty()) return false;
    if (error && error != boost::beast::http::error::need_more) {
      static_cast<void>(parse_error_status(error));
      return false;
    }
    if (used == 0 && !parser.is_done()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Service& running = service();
  const HttpLimits limits;
  RequestParser parser;
  limit_parser(parser, limits);
  parser.eager(true);
  if (!parse(parser, fuzz::text(data + 1, size - 1))) return 0;
  if (header_refusal(parser, limits) != 0) return 0;
  HttpRequest request = to_request(parser, "127.0.0.1");
  if (data[0] & 1) request.headers.emplace_back("Authorization", "Bearer " + running.session);
  if (data[0] & 2) {
    request.headers.emplace_back("Cookie", running.browser_cookie);
    request.headers.emplace_back("X-CSRF-Token", running.browser_csrf);
  }
  HttpResponse response = running.router.handle(request);
  encode_for(request, response);
  while (response.stream) {
    const auto piece = response.stream->next();
    if (!piece || piece->empty()) break;
  }
  return 0;
}
