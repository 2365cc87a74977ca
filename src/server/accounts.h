#pragma once

// Signing in: the sign-in form's check (CSRF, the return link, rate limits, the password),
// one-time tokens, their exchange for a session, sessions presented as bearer tokens and
// sign-out. No HTTP here: the routes translate.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.h"
#include "server/answer.h"
#include "server/attempt_limiter.h"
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
};

struct Refusal {
  int status;
  Message message;
};

struct Exchanged {
  Answer answer;
  std::string session;  // the new session's token; empty when refused
};

class Accounts {
 public:
  // Fails only when libsodium cannot make the stand-in hash (out of memory).
  [[nodiscard]] static Result<std::unique_ptr<Accounts>> create(
      Storage& storage, bool allow_signup, Clock clock = system_now,
      PasswordCost cost = PasswordCost::interactive());

  [[nodiscard]] bool allows_signup() const { return allow_signup_; }

  // The link to send the browser to (the return link with a one-time token), or why not.
  [[nodiscard]] std::variant<std::string, Refusal> sign_in(const SignInForm& form,
                                                           std::string_view address);
  // The body of POST /api/auth/client-exchange: {"token": …}.
  [[nodiscard]] Exchanged exchange(std::string_view body);
  // The account of the session named by an `authorization` header ("Bearer …"), while the
  // session is alive (storage.h: 30 days idle, a year in all); each use keeps it alive.
  [[nodiscard]] Result<std::optional<User>> session_user(std::string_view authorization);
  [[nodiscard]] Answer sign_out(std::string_view authorization);

  // Adds an account; the password must be long enough. Used by sign-up and the command line.
  [[nodiscard]] Result<User> add_user(std::string_view email, std::string_view password);

 private:
  [[nodiscard]] std::variant<std::string, Refusal> issue_token(const User& user,
                                                               std::string_view return_link);
  Accounts(Storage& storage, bool allow_signup, Clock clock, PasswordCost cost,
           std::string stand_in);
  [[nodiscard]] std::int64_t now_ms() const;

  Storage& storage_;
  bool allow_signup_;
  Clock clock_;
  PasswordCost cost_;
  std::string stand_in_;  // checked for unknown emails
  AttemptLimiter by_account_;
  AttemptLimiter by_address_;
};

}  // namespace lanjian::server
