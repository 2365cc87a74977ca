#pragma once

// Where the session token lives. The meta key "session" tells whether a session exists;
// while the secret store holds the token, the key holds only a marker. Where no secret
// store answers, the key holds the token itself (the database is readable by its owner
// only), which is also how databases written before the secret store read.

#include <optional>
#include <string>
#include <string_view>

#include "account/secret_store.h"
#include "base/result.h"

namespace lanjian {

// A token is the cookie value before its first ";", so no token can equal the marker.
inline constexpr std::string_view kSessionMarker = ";secret-store";

// Keeps a new session's token and returns the value for the meta key "session": the marker
// once the secret store holds the token, else the token (no secret store, or it did not
// answer).
[[nodiscard]] std::string keep_session(SecretStore* secrets, std::string_view account,
                                       std::string_view token);

// The token of the stored "session" value: nothing when the key is absent, or when it holds
// the marker and the secret store has no token for the account; the value itself when it is
// not the marker. Fails with the secret store's text when it cannot be asked.
[[nodiscard]] Result<std::optional<std::string>> session_token(
    SecretStore* secrets, std::string_view account, const std::optional<std::string>& stored);

// Forgets the secret-store copy of the account's session, when "session" says there is one.
[[nodiscard]] Result<void> forget_session(SecretStore* secrets, std::string_view account,
                                          const std::optional<std::string>& stored);

}  // namespace lanjian
