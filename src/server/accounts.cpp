/*
 * Carries a sign-in from the form to a session. `sign_in` checks the CSRF pair and the return
 * link, then either hands off to `sign_up` or looks up the account, reserves the attempt with
 * `limiter_` and runs the argon2id check in a turn of `gate_`. `signed_in` then stores either a
 * browser session or a one-time token. `exchange` trades that token for a device session, and the
 * bearer and cookie methods look sessions up again. Storage sees only hashes of tokens; browser
 * tokens are hashed after a domain prefix of their own, and both CSRF forms are keyed hashes under
 * one server secret.
 */
#include "server/accounts.h"

#include "base/uuid.h"
#include "bundle_config.h"
#include "protocol/exchange_wire.h"
#include "protocol/service_paths.h"
#include "server/secrets.h"

namespace lanjian::server {
namespace {

constexpr std::size_t kStateLength = 64;
constexpr std::size_t kEmailLimit = 254;
// The server's secret of the CSRF tokens, and what its keyed hash is of (the cookie's value
// after this, so the same secret could sign other things without confusing them).
constexpr std::string_view kCsrfSecretName = "csrf";
constexpr std::string_view kCsrfContext = "lanjian-csrf\n";
// The library page's CSRF token is of the browser session, in a context of its own.
constexpr std::string_view kBrowserCsrfContext = "lanjian-web-csrf\n";
// A browser session's token is hashed after this, a device's as it is: the two never meet.
constexpr std::string_view kBrowserSessionDomain = "lanjian-web-session\n";
// Where a browser signed in without a return link goes: the library page.
constexpr std::string_view kLibraryPagePath = "/";
// The password gate's line drains in about this: a few checks of ~100 ms per core.
constexpr int kBusyRetrySeconds = 2;

// The application's sign-in link, with the scheme its bundle registers.
const std::string& return_prefix() {
  // Built once, at the first call.
  static const std::string prefix = protocol::sign_in_return_prefix(bundle::kUrlScheme);
  return prefix;
}

bool lowercase_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// An attempt the limits let through, or its refusal.
std::variant<Reservation, Refusal> admit(Result<std::variant<Reservation, Limited>> reserved) {
  // A storage failure is logged and answered 500; a limit gives 429 with its wait; otherwise the
  // reservation is passed on.
  if (!reserved) {
    log_storage_failure(reserved.error());
    return Refusal{500, Message::internal};
  }
  if (const auto* limited = std::get_if<Limited>(&*reserved)) {
    return Refusal{429, Message::too_many_attempts, limited->retry_after_seconds};
  }
  return std::get<Reservation>(std::move(*reserved));
}

std::string browser_session_hash(std::string_view session) {
  // The prefix makes a browser token hash differently from the same string used as a device token.
  return token_hash(std::string(kBrowserSessionDomain).append(session));
}

std::string cookie_attributes(bool https) {
  // Secure is added only on https, where the "__Host-" names require it.
  return https ? "; Path=/; HttpOnly; SameSite=Strict; Secure"
               : "; Path=/; HttpOnly; SameSite=Strict";
}

// The password gate's line is full.
Refusal busy() {
  return Refusal{503, Message::sign_in_busy, kBusyRetrySeconds};
}

}  // namespace

std::string_view csrf_cookie_name(bool https) {
  return https ? "__Host-lanjian_csrf" : "lanjian_csrf";
}

std::string csrf_set_cookie(std::string_view value, bool https) {
  return std::string(csrf_cookie_name(https)) + "=" + std::string(value) + cookie_attributes(https);
}

std::string_view browser_cookie_name(bool https) {
  return https ? "__Host-lanjian_web" : "lanjian_web";
}

std::string browser_set_cookie(std::string_view session, bool https) {
  // The lifetime is kept in milliseconds, while Max-Age takes seconds.
  return std::string(browser_cookie_name(https)) + "=" + std::string(session) +
         cookie_attributes(https) + "; Max-Age=" + std::to_string(kSessionLifetimeMs / 1000);
}

std::string browser_clear_cookie(bool https) {
  // An empty value with Max-Age=0 makes the browser drop the cookie.
  return std::string(browser_cookie_name(https)) + "=" + cookie_attributes(https) + "; Max-Age=0";
}

bool valid_return_link(std::string_view link) {
  // After the prefix, the state must be exactly 64 lowercase hex characters; one uppercase 'A' is
  // refused.
  if (!link.starts_with(return_prefix())) return false;
  const std::string_view state = link.substr(return_prefix().size());
  if (state.size() != kStateLength) return false;
  for (char c : state) {
    if (!lowercase_hex(c)) return false;
  }
  return true;
}

std::optional<std::string> normalized_email(std::string_view email) {
  while (!email.empty() && (email.front() == ' ' || email.front() == '\t')) email.remove_prefix(1);
  while (!email.empty() && (email.back() == ' ' || email.back() == '\t')) email.remove_suffix(1);
  // Only spaces and tabs are trimmed, and the length is checked after trimming. Exactly one '@' is
  // allowed, and it may not be first or last.
  const auto at = email.find('@');
  if (email.empty() || email.size() > kEmailLimit || at == 0 || at == std::string_view::npos ||
      at + 1 == email.size() || email.find('@', at + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string normal;
  for (char c : email) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return std::nullopt;
    normal += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return normal;
}

Result<std::string> new_password_hash(std::string_view password, PasswordCost cost) {
  // `size()` counts bytes.
  if (password.size() < kMinimumPasswordLength) {
    return fail_text("the password needs at least 8 characters");
  }
  return hash_password(password, cost);
}

Result<std::unique_ptr<Accounts>> Accounts::create(Storage& storage, bool allow_signup, Clock clock,
                                                   PasswordCost cost, PasswordGate::Size gate) {
  // Hashed once at creation, at the configured cost, from a random token.
  TRY_ASSIGN(std::string stand_in, hash_password(random_token(), cost));
  // The fresh random token is what the storage keeps as the secret when it has none yet.
  TRY_ASSIGN(const std::string secret, storage.server_secret(kCsrfSecretName, random_token()));
  const auto csrf_key = secret_key_from_hex(secret);
  if (!csrf_key) return fail_text("the stored server secret is not 64 hexadecimal characters");
  return std::unique_ptr<Accounts>(new Accounts(storage, allow_signup, std::move(clock), cost,
                                                std::move(stand_in), *csrf_key, gate));
}

Accounts::Accounts(Storage& storage, bool allow_signup, Clock clock, PasswordCost cost,
                   std::string stand_in, const SecretKey& csrf_key, PasswordGate::Size gate)
    : storage_(storage),
      allow_signup_(allow_signup),
      clock_(std::move(clock)),
      cost_(cost),
      stand_in_(std::move(stand_in)),
      csrf_key_(csrf_key),
      limiter_(storage),
      gate_(gate) {}

std::int64_t Accounts::now_ms() const {
  return epoch_ms(clock_());
}

Result<User> Accounts::add_user(std::string_view email, std::string_view password) {
  const auto normal = normalized_email(email);
  if (!normal) return fail_text("not a valid email address");
  TRY_ASSIGN(std::string hash, new_password_hash(password, cost_));
  User user{new_uuid(), *normal, std::move(hash)};
  TRY(storage_.add_user(user));
  return user;
}

CsrfPair Accounts::new_csrf() const {
  std::string cookie = random_token();
  std::string field = csrf_field(cookie);
  return CsrfPair{std::move(cookie), std::move(field)};
}

std::string Accounts::csrf_field(std::string_view cookie) const {
  // The context prefix keeps this hash distinct from the library page's hash of the same string.
  return keyed_hash(csrf_key_, std::string(kCsrfContext).append(cookie));
}

template <typename Check>
std::optional<std::invoke_result_t<Check>> Accounts::in_turn(const Reservation& reservation,
                                                             Check check) {
  // The turn is held in `turn` while `check` runs. When the line is full, the reservation's counts
  // are given back and nothing is returned.
  const auto turn = gate_.enter();
  if (!turn) {
    limiter_.unchecked(reservation, now_ms());
    return std::nullopt;
  }
  return check();
}

std::variant<SignedIn, Refusal> Accounts::sign_in(const SignInForm& form,
                                                  std::string_view address) {
  // An empty cookie is refused before any comparison; otherwise the field is recomputed from the
  // cookie and compared with `same_secret`.
  if (form.csrf_cookie.empty() || !same_secret(csrf_field(form.csrf_cookie), form.csrf_field)) {
    return Refusal{403, Message::bad_form};
  }
  // Browser sign-ins carry no return link.
  if (!form.for_browser && !valid_return_link(form.return_link)) {
    return Refusal{400, Message::bad_return};
  }
  const std::string client = address_key(address);
  // Sign-up is keyed by the client's address key, not by the email.
  if (form.signup) return sign_up(form, client);
  // No account has an email that is not one: nothing to check, nothing to count.
  const auto email = normalized_email(form.email);
  if (!email) return Refusal{401, Message::wrong_credentials};
  auto found = storage_.user_by_email(*email);
  if (!found) {
    log_storage_failure(found.error());
    return Refusal{500, Message::internal};
  }
  const User* user = *found ? &**found : nullptr;

  // The attempt is counted before the password check, for unknown emails too.
  const auto admitted = admit(limiter_.reserve_sign_in(*email, user, client, now_ms()));
  if (const auto* refused = std::get_if<Refusal>(&admitted)) return *refused;
  const Reservation& reservation = std::get<Reservation>(admitted);
  const auto right = in_turn(reservation, [&] {
    // With no account, a null stored hash goes to the check together with `stand_in_`.
    return password_matches(user ? &user->password_hash : nullptr, stand_in_, form.password);
  });
  if (!right) return busy();
  if (!*right) return Refusal{401, Message::wrong_credentials};
  // A success is reported to the limiter with the account and the client.
  limiter_.signed_in(reservation, *user, client, now_ms());
  return signed_in(*user, form);
}

std::variant<SignedIn, Refusal> Accounts::sign_up(const SignInForm& form,
                                                  std::string_view address) {
  // These refusals come before any counting; a bad email and a short password get the same message
  // as a refused sign-up.
  if (!allow_signup_) return Refusal{403, Message::signup_refused};
  const auto email = normalized_email(form.email);
  if (!email || form.password.size() < kMinimumPasswordLength) {
    return Refusal{401, Message::signup_refused};
  }
  const auto admitted = admit(limiter_.reserve_sign_up(address, now_ms()));
  if (const auto* refused = std::get_if<Refusal>(&admitted)) return *refused;
  const Reservation& reservation = std::get<Reservation>(admitted);
  auto hash = in_turn(reservation, [&] { return hash_password(form.password, cost_); });
  if (!hash) return busy();
  // A failed hash is the server's failure, so the attempt's counts are taken back.
  if (!*hash) return not_counted(reservation, hash->error());
  User user{new_uuid(), *email, std::move(**hash)};
  if (auto added = storage_.add_user(user); !added) {
    // A taken email is answered like any other refused sign-up, and its counts stay.
    if (added.error().code == ErrorCode::email_taken) {
      return Refusal{401, Message::signup_refused};
    }
    return not_counted(reservation, added.error());
  }
  return signed_in(user, form);
}

Refusal Accounts::not_counted(const Reservation& reservation, const Failure& failure) {
  limiter_.unchecked(reservation, now_ms());
  const Answer answer = storage_failure(failure);
  // When the storage's answer carries no message, it falls back to `Message::internal`.
  return Refusal{answer.status, answer.error.value_or(Message::internal),
                 answer.retry_after_seconds};
}

std::variant<SignedIn, Refusal> Accounts::signed_in(const User& user, const SignInForm& form) {
  std::string token = random_token();
  // A browser gets a session stored under its domain-hashed token; the application gets a one-time
  // token that expires `kSignInTokenLifetimeMs` from now.
  const Result<void> added =
      form.for_browser ? storage_.add_session(browser_session_hash(token), user.id, now_ms())
                       : storage_.add_sign_in_token(token_hash(token), user.id,
                                                    now_ms() + kSignInTokenLifetimeMs);
  if (!added) {
    log_storage_failure(added.error());
    return Refusal{500, Message::internal};
  }
  if (form.for_browser) return SignedIn{std::string(kLibraryPagePath), std::move(token)};
  // The token joins the state link, e.g. "…state=<64 hex>&token=<token>"; no cookie is set.
  return SignedIn{form.return_link + "&token=" + token, {}};
}

Exchanged Accounts::exchange(std::string_view body) {
  const std::optional<std::string> token = protocol::read_exchange_body(body);
  if (!token) return Exchanged{refuse(400, Message::not_json), {}};
  auto user_id = storage_.take_sign_in_token(token_hash(*token), now_ms());
  if (!user_id) return Exchanged{storage_failure(user_id.error()), {}};
  // An empty result from the storage means no usable token: 401.
  if (!*user_id) return Exchanged{refuse(401, Message::bad_token), {}};
  auto user = storage_.user_by_id(**user_id);
  if (!user) return Exchanged{storage_failure(user.error()), {}};
  // The token was valid, but the account is gone.
  if (!*user) return Exchanged{refuse(401, Message::bad_token), {}};
  std::string session = random_token();
  // A device session is stored under the plain `token_hash`, without the browser domain.
  if (auto added = storage_.add_session(token_hash(session), (*user)->id, now_ms()); !added) {
    return Exchanged{storage_failure(added.error()), {}};
  }
  return Exchanged{
      Answer{200, protocol::exchange_answer((*user)->id, (*user)->email), std::nullopt},
      std::move(session)};
}

Result<std::optional<User>> Accounts::session_user(std::string_view authorization) {
  const auto token = protocol::read_bearer(authorization);
  // A missing or malformed header means no user, not an error.
  if (!token) return std::optional<User>();
  return storage_.session_user(token_hash(*token), now_ms());
}

Answer Accounts::sign_out(std::string_view authorization) {
  const auto token = protocol::read_bearer(authorization);
  if (!token) return refuse(401, Message::signed_out);
  if (auto removed = storage_.remove_session(token_hash(*token)); !removed) {
    return storage_failure(removed.error());
  }
  return Answer{200, "{}", std::nullopt};
}

Result<std::optional<User>> Accounts::browser_user(std::string_view session) {
  // An empty cookie finds no user without asking the storage.
  if (session.empty()) return std::optional<User>();
  return storage_.session_user(browser_session_hash(session), now_ms());
}

Result<void> Accounts::end_browser_session(std::string_view session) {
  return storage_.remove_session(browser_session_hash(session));
}

std::string Accounts::browser_csrf(std::string_view session) const {
  return keyed_hash(csrf_key_, std::string(kBrowserCsrfContext).append(session));
}

bool Accounts::browser_csrf_matches(std::string_view session, std::string_view token) const {
  // An empty session never matches, whatever the token.
  return !session.empty() && same_secret(browser_csrf(session), token);
}

}  // namespace lanjian::server
