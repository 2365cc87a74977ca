#pragma once

// Signing in: the sign-in form's check (CSRF, the return link, rate limits, the password),
// one-time tokens, their exchange for a session, sessions presented as bearer tokens and
// sign-out. No HTTP here: the routes translate.
//
// Every password check (argon2id, sign-in and sign-up alike) waits for a turn at the password
// gate; the attempt is counted in the storage's limits (attempt_limiter.h) before it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/clock.h"
#include "server/answer.h"
#include "server/attempt_limiter.h"
#include "server/password_gate.h"
#include "server/secrets.h"
#include "server/storage.h"

namespace lanjian::server {

// "tavrin://auth?state=" followed by 64 lowercase hexadecimal characters and nothing else:
// the only place the sign-in page sends a browser.
[[nodiscard]] bool valid_return_link(std::string_view link);

// The email as accounts are keyed: trimmed, ASCII letters in lower case. Nothing when it is
// not a plausible address.
[[nodiscard]] std::optional<std::string> normalized_email(std::string_view email);

inline constexpr std::size_t kMinimumPasswordLength = 8;

// The stored form of a new password, refused when it is too short.
[[nodiscard]] Result<std::string> new_password_hash(
    std::string_view password, PasswordCost cost = PasswordCost::interactive());

struct SignInForm {
  std::string email;
  std::string password;
  std::string return_link;
  std::string csrf_field;
  std::string csrf_cookie;
  bool signup = false;
  // Sent without a return link: the sign-in of the library page, which starts a browser
  // session instead of handing the application a one-time token.
  bool for_browser = false;
};

// Where a sign-in sends the browser: the application's link with a one-time token, or the
// library page with a new browser session (its token, for the cookie).
struct SignedIn {
  std::string location;
  std::string browser_session;  // empty when the link carries a one-time token
};

struct Refusal {
  int status;
  Message message;
  // 429 and 503: the seconds after which to try again (the answer's Retry-After); 0 for none.
  int retry_after_seconds = 0;
};

// The sign-in page's CSRF token: the cookie set with the page and the form's hidden `csrf`
// field, a keyed hash of the cookie under the server's secret, so only the server can make a
// pair that matches.
struct CsrfPair {
  std::string cookie;
  std::string field;
};

// The CSRF cookie's name: "__Host-lanjian_csrf" when the public URL is https (a cookie that
// only this origin can set, with Secure, Path=/ and no Domain); "lanjian_csrf" on plain HTTP,
// where browsers refuse "__Host-" cookies (tests, loopback).
[[nodiscard]] std::string_view csrf_cookie_name(bool https);
// The whole Set-Cookie value of the CSRF cookie holding `value`.
[[nodiscard]] std::string csrf_set_cookie(std::string_view value, bool https);

// The browser session's cookie, named and marked like the CSRF cookie: "__Host-lanjian_web"
// on https, "lanjian_web" on plain HTTP. It lasts as long as a session may; the server's idle
// limit ends it sooner.
[[nodiscard]] std::string_view browser_cookie_name(bool https);
[[nodiscard]] std::string browser_set_cookie(std::string_view session, bool https);
// The Set-Cookie value that makes the browser forget its session.
[[nodiscard]] std::string browser_clear_cookie(bool https);

struct Exchanged {
  Answer answer;
  std::string session;  // the new session's token; empty when refused
};

class Accounts {
 public:
  // Reads the server's secret from the storage, making it at the first start. Fails when the
  // storage cannot give it or libsodium cannot make the stand-in hash (out of memory).
  [[nodiscard]] static Result<std::unique_ptr<Accounts>> create(
      Storage& storage, bool allow_signup, Clock clock = system_now,
      PasswordCost cost = PasswordCost::interactive(),
      PasswordGate::Size gate = PasswordGate::Size::for_this_machine());

  [[nodiscard]] bool allows_signup() const { return allow_signup_; }

  // A fresh CSRF token for the sign-in page.
  [[nodiscard]] CsrfPair new_csrf() const;

  // Where to send the browser (signed_in above), or why not: 403 (CSRF), 400 (return link),
  // 401 (credentials; a refused sign-up), 429 (the limits, with Retry-After), 503 (the password
  // gate's line is full, with Retry-After) or 500 (storage).
  [[nodiscard]] std::variant<SignedIn, Refusal> sign_in(const SignInForm& form,
                                                        std::string_view address);
  // The body of POST /api/auth/client-exchange: {"token": …}.
  [[nodiscard]] Exchanged exchange(std::string_view body);
  // The account of the session named by an `authorization` header ("Bearer …"), while the
  // session is alive (storage.h: 30 days idle, a year in all); each use keeps it alive.
  [[nodiscard]] Result<std::optional<User>> session_user(std::string_view authorization);
  [[nodiscard]] Answer sign_out(std::string_view authorization);

  // Browser sessions live in the same table, under the same limits and the same "end every
  // session", but their tokens are hashed in another domain: a browser's cookie is never a
  // device's bearer token, nor a device's token a cookie.
  [[nodiscard]] Result<std::optional<User>> browser_user(std::string_view session);
  [[nodiscard]] Result<void> end_browser_session(std::string_view session);
  // The library page's CSRF token: a keyed hash of its browser session under the server's
  // secret, so a page of another site can neither read nor make it.
  [[nodiscard]] std::string browser_csrf(std::string_view session) const;
  [[nodiscard]] bool browser_csrf_matches(std::string_view session, std::string_view token) const;

  // Adds an account; the password must be long enough. Used by the command line, which the
  // password gate never turns away (sign-up goes through the gate).
  [[nodiscard]] Result<User> add_user(std::string_view email, std::string_view password);

  // The gate of the password checks (tests look at it and hold its turns).
  [[nodiscard]] PasswordGate& password_gate() { return gate_; }

 private:
  [[nodiscard]] std::variant<SignedIn, Refusal> sign_up(const SignInForm& form,
                                                        std::string_view address);
  // The one-time token for the application's link, or the browser session the form asked for.
  [[nodiscard]] std::variant<SignedIn, Refusal> signed_in(const User& user, const SignInForm& form);
  // A failure of the server rather than of the person's form (the storage, the memory for a
  // hash): logged, answered 500 (503 with Retry-After when the storage is busy), and the
  // attempt's counts are taken back, so the person is not held to its limits for it.
  [[nodiscard]] Refusal not_counted(const Reservation& reservation, const Failure& failure);
  // The form's CSRF field that goes with the cookie `cookie`.
  [[nodiscard]] std::string csrf_field(std::string_view cookie) const;
  // `check` (an argon2id computation) in a turn of the password gate; nothing when the line is
  // full, and then the attempt's counts are taken back.
  template <typename Check>
  [[nodiscard]] std::optional<std::invoke_result_t<Check>> in_turn(const Reservation& reservation,
                                                                   Check check);
  Accounts(Storage& storage, bool allow_signup, Clock clock, PasswordCost cost,
           std::string stand_in, const SecretKey& csrf_key, PasswordGate::Size gate);
  [[nodiscard]] std::int64_t now_ms() const;

  Storage& storage_;
  bool allow_signup_;
  Clock clock_;
  PasswordCost cost_;
  std::string stand_in_;  // checked for unknown emails
  SecretKey csrf_key_;
  AttemptLimiter limiter_;
  PasswordGate gate_;
};

}  // namespace lanjian::server
