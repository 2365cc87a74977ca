#pragma once

// The session token in the desktop's Secret Service, through libsecret. Each secret is
// found by two attributes: the application identifier and the account id. A desktop
// without a Secret Service answers every call with libsecret's (or D-Bus's) error text.

#include <optional>
#include <string>
#include <string_view>

#include "account/secret_store.h"

namespace lanjian {

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(std::string application);

  [[nodiscard]] Result<void> store(std::string_view account, std::string_view secret) override;
  [[nodiscard]] Result<std::optional<std::string>> lookup(std::string_view account) override;
  [[nodiscard]] Result<void> erase(std::string_view account) override;

 private:
  const std::string application_;
};

}  // namespace lanjian
