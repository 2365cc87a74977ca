#pragma once

// Sign-in through the browser: the pending state the `login` action leaves in the meta
// table, the checks a returning sign-in link must pass, the service's answer to the token
// exchange and the account it yields. The order of locks and requests is the caller's.

#include <string>
#include <string_view>

#include "account/http_client.h"
#include "base/form_urlencoded.h"
#include "base/result.h"
#include "store/meta_keys.h"
#include "store/store.h"

namespace lanjian {

// A link older than this many seconds is refused.
inline constexpr std::int64_t kSignInLifetimeSeconds = 600;

// 64 lowercase hexadecimal digits: two random UUIDs without their hyphens.
[[nodiscard]] std::string new_sign_in_state();

// Remembers `state` as the pending sign-in, started now.
[[nodiscard]] Result<void> begin_sign_in(Store& store, std::string_view state);

// The query of a link delivered to the application's scheme, when it is a sign-in link
// (host `protocol::kSignInLinkHost` with an empty path or "/").
[[nodiscard]] Result<FormPairs> read_sign_in_link(std::string_view url);

// The link answers the pending sign-in: same state, and not older than the lifetime.
[[nodiscard]] Result<void> check_pending_sign_in(Store& store, const FormPairs& query);

// The link's one-time token (it may be empty).
[[nodiscard]] Result<std::string> sign_in_token(const FormPairs& query);

struct SignedIn {
  std::string token;  // the session cookie's value
  std::string user;   // the `user` record as compact JSON, keys sorted
  std::string id;     // the account id
};

// What the service's answer to the token exchange establishes.
[[nodiscard]] Result<SignedIn> read_exchange_answer(const HttpResponse& response);

// Makes the account the owner and clears the pending sign-in (its state and its start: no
// link completes afterwards), all in one transaction. `session` is the meta value that
// stands for the token.
[[nodiscard]] Result<void> record_sign_in(Store& store, std::string_view session,
                                          const SignedIn& account);

}  // namespace lanjian
