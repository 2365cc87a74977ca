#pragma once

// The platform's store of secrets (the Secret Service on Linux, the Keychain on macOS),
// where the session token lives instead of the database. An implementation serves one
// application identifier; each secret is keyed by it and by the account id.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lanjian {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Keeps `secret` for the account, replacing any earlier one.
  [[nodiscard]] virtual Result<void> store(std::string_view account, std::string_view secret) = 0;
  // The account's secret; nothing when none is kept.
  [[nodiscard]] virtual Result<std::optional<std::string>> lookup(std::string_view account) = 0;
  // Forgets the account's secret; forgetting one that is not kept succeeds.
  [[nodiscard]] virtual Result<void> erase(std::string_view account) = 0;
};

}  // namespace lanjian
