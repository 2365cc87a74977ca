#include "account/sign_in.h"

#include <charconv>
#include <chrono>
#include <memory>
#include <optional>

#include "account/curl_handles.h"
#include "account/endpoints.h"
#include "base/text.h"
#include "base/uuid.h"
#include "protocol/exchange_wire.h"
#include "protocol/service_paths.h"

namespace lanjian {
namespace {

// One part of a parsed URL; nothing when the URL has none.
std::optional<std::string> url_part(const CurlFunctions& curl, CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl.url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
  const CurlText owned(text, CurlRelease{&curl});
  return std::string(text);
}

std::int64_t unix_seconds(TimePoint time) {
  return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

// A signed decimal with an optional "+"; anything else reads as 0.
std::int64_t start_seconds(const std::optional<std::string>& stored) {
  if (!stored) return 0;
  std::string_view text = *stored;
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::optional<std::string> session_cookie(const HttpResponse& response) {
  for (const auto& [name, value] : response.headers) {
    if (name != "set-cookie" || !printable_ascii(value)) continue;
    const std::string_view cookie = value;
    if (!cookie.starts_with(protocol::kSessionCookie) ||
        !cookie.substr(protocol::kSessionCookie.size()).starts_with('=')) {
      continue;
    }
    const std::string_view rest = cookie.substr(protocol::kSessionCookie.size() + 1);
    return std::string(rest.substr(0, rest.find(';')));
  }
  return std::nullopt;
}

// An account id names a partition and a backup folder: it must name something, and not the
// partition of the signed-out library.
bool valid_account_id(std::string_view id) {
  if (id.empty() || id == kGuest) return false;
  for (const char c : id) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

std::string new_sign_in_state() {
  std::string state;
  for (int i = 0; i < 2; ++i) {
    for (const char c : new_uuid()) {
      if (c != '-') state.push_back(c);
    }
  }
  return state;
}

Result<void> begin_sign_in(Store& store, std::string_view state) {
  TRY(store.set_meta(kLoginStateKey, state));
  return store.set_meta(kLoginStartKey, std::to_string(unix_seconds(store.now_point())));
}

Result<FormPairs> read_sign_in_link(std::string_view url) {
  TRY_ASSIGN(const CurlFunctions* curl, curl_functions());
  const CurlUrl parsed(curl->url(), CurlRelease{curl});
  if (!parsed) return fail_text("curl_url failed");
  const std::string text(url);
  // Spaces are taken as the web's URL parsers take them, rather than refused.
  if (const CURLUcode code = curl->url_set(parsed.get(), CURLUPART_URL, text.c_str(),
                                           CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE)) {
    return fail(ErrorCode::bad_sign_in_link, curl->url_strerror(code));
  }
  const auto scheme = url_part(*curl, parsed.get(), CURLUPART_SCHEME);
  const auto host = url_part(*curl, parsed.get(), CURLUPART_HOST);
  const auto path = url_part(*curl, parsed.get(), CURLUPART_PATH);
  const bool empty_path = !path || path->empty() || *path == "/";
  if (scheme != bundle::kUrlScheme || host != protocol::kSignInLinkHost || !empty_path)
    return fail(ErrorCode::bad_sign_in_link);
  return form_decode(url_part(*curl, parsed.get(), CURLUPART_QUERY).value_or(""));
}

Result<void> check_pending_sign_in(Store& store, const FormPairs& query) {
  TRY_ASSIGN(const std::optional<std::string> pending, store.meta(kLoginStateKey));
  // A completed sign-in and a sign-out leave the empty text: matching it would let a link
  // with an empty state sign in to whichever account its token belongs to.
  if (!pending || pending->empty()) return fail(ErrorCode::nothing_pending);
  const auto state = query.find("state");
  if (state == query.end() || state->second != *pending) return fail(ErrorCode::state_mismatch);
  TRY_ASSIGN(const std::optional<std::string> started, store.meta(kLoginStartKey));
  // Compared without subtracting, so that no stored start can overflow the difference.
  // A start in the future passes.
  const std::int64_t now = unix_seconds(store.now_point());
  if (start_seconds(started) < now - kSignInLifetimeSeconds)
    return fail(ErrorCode::sign_in_expired);
  return {};
}

Result<std::string> sign_in_token(const FormPairs& query) {
  const auto token = query.find("token");
  if (token == query.end()) return fail(ErrorCode::no_token);
  return token->second;
}

Result<SignedIn> read_exchange_answer(const HttpResponse& response) {
  if (response.status < 200 || response.status > 299) return fail(ErrorCode::exchange_refused);
  std::optional<std::string> token = session_cookie(response);
  if (!token) return fail(ErrorCode::no_session_made);

  TRY_ASSIGN(protocol::ExchangedAccount account, protocol::read_exchange_answer(response.body));
  if (!valid_account_id(account.id)) return fail(ErrorCode::bad_account_id);
  return SignedIn{std::move(*token), std::move(account.user), std::move(account.id)};
}

Result<void> record_sign_in(Store& store, std::string_view session, const SignedIn& account) {
  // One transaction: a kill part way must not leave the owner without its session.
  // A pull tag held from before names a library the device may no longer hold (a sign-out
  // can clear the account's rows): the first pull is merged whole.
  const std::string pull_tag_key = std::string(kPullTagKey) + account.id;
  return store.set_meta_many({{kSessionKey, session},
                              {kUserKey, account.user},
                              {kOwnerKey, account.id},
                              {kLoginStateKey, ""},
                              {kLoginStartKey, ""},
                              {pull_tag_key, ""}});
}

}  // namespace lanjian
