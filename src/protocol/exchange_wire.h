#pragma once

// Sign-in's token exchange and the session it yields, written and read here for both sides:
//   POST {"token": one-time token}  ->  {"user": {"email": …, "id": …}}, the session set in
//                                       the cookie `kSessionCookie` (service_paths.h)
// and every later request presents the session as "authorization: Bearer SESSION".

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lanjian::protocol {

// ---- the exchange ----

[[nodiscard]] std::string exchange_body(std::string_view token);

// The one-time token of an exchange body; nothing when the body is not JSON or has no text
// `token`.
[[nodiscard]] std::optional<std::string> read_exchange_body(std::string_view body);

[[nodiscard]] std::string exchange_answer(std::string_view user_id, std::string_view email);

struct ExchangedAccount {
  std::string user;  // the `user` record as compact JSON, keys sorted
  std::string id;    // its text `id`, as sent
};

// The account of an exchange answer. Fails with the JSON reader's text when the body is not
// JSON, and with "登录未返回账号" when it has no `user` object with a text `id`.
[[nodiscard]] Result<ExchangedAccount> read_exchange_answer(std::string_view body);

// ---- the session ----

// The `authorization` header's value that presents `session`.
[[nodiscard]] std::string bearer_authorization(std::string_view session);

// The session an `authorization` header's value presents; nothing when it presents none.
[[nodiscard]] std::optional<std::string_view> read_bearer(std::string_view authorization);

}  // namespace lanjian::protocol
