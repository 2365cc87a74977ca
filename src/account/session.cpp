#include "account/session.h"

namespace lanjian {

std::string keep_session(SecretStore* secrets, std::string_view account, std::string_view token) {
  // A secret store that does not answer is not an error: the token then stays where it
  // always was, in the owner-only database.
  if (secrets && secrets->store(account, token)) return std::string(kSessionMarker);
  return std::string(token);
}

Result<std::optional<std::string>> session_token(SecretStore* secrets, std::string_view account,
                                                 const std::optional<std::string>& stored) {
  if (!stored || *stored != kSessionMarker) return stored;
  if (!secrets) return std::optional<std::string>();
  return secrets->lookup(account);
}

Result<void> forget_session(SecretStore* secrets, std::string_view account,
                            const std::optional<std::string>& stored) {
  if (!secrets || !stored || *stored != kSessionMarker) return {};
  return secrets->erase(account);
}

}  // namespace lanjian
