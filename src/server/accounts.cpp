#include "server/accounts.h"

#include <simdjson.h>

#include "base/json_value.h"
#include "base/uuid.h"
#include "bundle_config.h"
#include "server/secrets.h"

namespace lanjian::server {
namespace {

constexpr std::size_t kStateLength = 64;
constexpr std::size_t kEmailLimit = 254;
// More than a person mistypes, far fewer than a guesser needs.
constexpr std::size_t kFailuresPerAccount = 5;
constexpr std::size_t kFailuresPerAddress = 20;
constexpr auto kAttemptWindow = std::chrono::minutes(15);
constexpr std::string_view kBearer = "Bearer ";

// The application's sign-in link, with the scheme its bundle registers.
const std::string& return_prefix() {
  static const std::string prefix = std::string(bundle::kUrlScheme) + "://auth?state=";
  return prefix;
}

bool lowercase_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

std::string user_json(const User& user) {
  std::string text;
  JsonWriter writer(text);
  writer.begin_object();
  writer.key("user");
  writer.begin_object();
  writer.key("email");
  writer.string(user.email);
  writer.key("id");
  writer.string(user.id);
  writer.end_object();
  writer.end_object();
  return text;
}

std::optional<std::string_view> bearer_token(std::string_view authorization) {
  if (!authorization.starts_with(kBearer)) return std::nullopt;
  const std::string_view token = authorization.substr(kBearer.size());
  if (token.empty()) return std::nullopt;
  return token;
}

}  // namespace

bool valid_return_link(std::string_view link) {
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
  if (password.size() < kMinimumPasswordLength) {
    return fail("the password needs at least 8 characters");
  }
  return hash_password(password, cost);
}

Result<std::unique_ptr<Accounts>> Accounts::create(Storage& storage, bool allow_signup, Clock clock,
                                                   PasswordCost cost) {
  TRY_ASSIGN(std::string stand_in, hash_password(random_token(), cost));
  return std::unique_ptr<Accounts>(
      new Accounts(storage, allow_signup, std::move(clock), cost, std::move(stand_in)));
}

Accounts::Accounts(Storage& storage, bool allow_signup, Clock clock, PasswordCost cost,
                   std::string stand_in)
    : storage_(storage),
      allow_signup_(allow_signup),
      clock_(std::move(clock)),
      cost_(cost),
      stand_in_(std::move(stand_in)),
      by_account_(kFailuresPerAccount, kAttemptWindow),
      by_address_(kFailuresPerAddress, kAttemptWindow) {}

std::int64_t Accounts::now_ms() const {
  return epoch_ms(clock_());
}

Result<User> Accounts::add_user(std::string_view email, std::string_view password) {
  const auto normal = normalized_email(email);
  if (!normal) return fail("not a valid email address");
  TRY_ASSIGN(std::string hash, new_password_hash(password, cost_));
  User user{new_uuid(), *normal, std::move(hash)};
  TRY(storage_.add_user(user));
  return user;
}

std::variant<std::string, Refusal> Accounts::sign_in(const SignInForm& form,
                                                     std::string_view address) {
  if (form.csrf_cookie.empty() || !same_secret(form.csrf_cookie, form.csrf_field)) {
    return Refusal{403, Message::bad_form};
  }
  if (!valid_return_link(form.return_link)) return Refusal{400, Message::bad_return};
  const auto now = AttemptLimiter::Clock::now();
  const std::string email = normalized_email(form.email).value_or(form.email);
  if (!by_account_.allows(email, now) || !by_address_.allows(address, now)) {
    return Refusal{429, Message::too_many_attempts};
  }
  const auto failed = [&](Message message) {
    by_account_.record_failure(email, now);
    by_address_.record_failure(address, now);
    return Refusal{401, message};
  };

  if (form.signup) {
    if (!allow_signup_) return Refusal{403, Message::signup_refused};
    auto added = add_user(form.email, form.password);
    if (!added) return failed(Message::signup_refused);
    return issue_token(*added, form.return_link);
  }
  auto found = storage_.user_by_email(email);
  if (!found) {
    log_storage_failure(found.error());
    return Refusal{500, Message::internal};
  }
  const std::string* hash = *found ? &(*found)->password_hash : nullptr;
  if (!password_matches(hash, stand_in_, form.password)) return failed(Message::wrong_credentials);
  return issue_token(**found, form.return_link);
}

std::variant<std::string, Refusal> Accounts::issue_token(const User& user,
                                                         std::string_view return_link) {
  const std::string token = random_token();
  if (auto added =
          storage_.add_sign_in_token(token_hash(token), user.id, now_ms() + kSignInTokenLifetimeMs);
      !added) {
    log_storage_failure(added.error());
    return Refusal{500, Message::internal};
  }
  return std::string(return_link) + "&token=" + token;
}

Exchanged Accounts::exchange(std::string_view body) {
  simdjson::dom::parser parser;
  auto parsed = parse_json(parser, body);
  std::string_view token;
  if (!parsed || (*parsed)["token"].get_string().get(token)) {
    return Exchanged{refuse(400, Message::not_json), {}};
  }
  auto user_id = storage_.take_sign_in_token(token_hash(token), now_ms());
  if (!user_id) return Exchanged{storage_failure(user_id.error()), {}};
  if (!*user_id) return Exchanged{refuse(401, Message::bad_token), {}};
  auto user = storage_.user_by_id(**user_id);
  if (!user) return Exchanged{storage_failure(user.error()), {}};
  if (!*user) return Exchanged{refuse(401, Message::bad_token), {}};
  std::string session = random_token();
  if (auto added = storage_.add_session(token_hash(session), (*user)->id, now_ms()); !added) {
    return Exchanged{storage_failure(added.error()), {}};
  }
  return Exchanged{Answer{200, user_json(**user), std::nullopt}, std::move(session)};
}

Result<std::optional<User>> Accounts::session_user(std::string_view authorization) {
  const auto token = bearer_token(authorization);
  if (!token) return std::optional<User>();
  return storage_.session_user(token_hash(*token), now_ms());
}

Answer Accounts::sign_out(std::string_view authorization) {
  const auto token = bearer_token(authorization);
  if (!token) return refuse(401, Message::signed_out);
  if (auto removed = storage_.remove_session(token_hash(*token)); !removed) {
    return storage_failure(removed.error());
  }
  return Answer{200, "{}", std::nullopt};
}

}  // namespace lanjian::server
