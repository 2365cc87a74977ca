/*
 * An in-memory SecretStore for tests: store, lookup and erase work on a map keyed by account, and
 * set_available(false) makes each of them fail with kNoSecretService instead. Every member takes
 * the one mutex, so calls from several threads don't race on the map or the switch.
 */
#pragma once

// The secret store of tests: secrets in a map, and a switch that makes it answer like a
// desktop without a Secret Service.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/secret_store.h"
#include "failure_text.h"

namespace lanjian::testing {

// session_test expects this exact text from a refusing store, so store, lookup and erase all fail
// with it.
inline constexpr const char* kNoSecretService =
    "The name org.freedesktop.secrets was not provided by any .service files";

class MemorySecretStore final : public SecretStore {
 public:
  Result<void> store(std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (!available_) return fail_text(kNoSecretService);
    secrets_[std::string(account)] = std::string(secret);
    return {};
  }
  Result<std::optional<std::string>> lookup(std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (!available_) return fail_text(kNoSecretService);
    const auto found = secrets_.find(std::string(account));
    // An account with no secret is a success holding an empty optional, not a failure; only the
    // switch produces errors.
    if (found == secrets_.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
  Result<void> erase(std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (!available_) return fail_text(kNoSecretService);
    secrets_.erase(std::string(account));
    return {};
  }

  void set_available(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
  }
  // Returns a copy made under the lock, so later calls cannot change what the caller compares.
  [[nodiscard]] std::map<std::string, std::string> secrets() {
    std::lock_guard lock(mutex_);
    return secrets_;
  }

 private:
  std::mutex mutex_;
  // Starts true, so a fresh store answers like a working keyring.
  bool available_ = true;
  std::map<std::string, std::string> secrets_;
};

}  // namespace lanjian::testing
