#pragma once

// Random tokens and the hashes the storage keeps in their place, and argon2id password
// hashes (libsodium). Call sodium_ready() once before any of them.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lanjian::server {

[[nodiscard]] Result<void> sodium_ready();

// 256 random bits as 64 lowercase hexadecimal characters.
[[nodiscard]] std::string random_token();
// What the storage keeps of a token: BLAKE2b-256 of it, in hexadecimal. Tokens carry 256
// random bits, so a fast hash is enough; a stolen database yields no usable session.
[[nodiscard]] std::string token_hash(std::string_view token);

// Equality that takes as long whatever the first differing byte is.
[[nodiscard]] bool same_secret(std::string_view a, std::string_view b);

// The key of a keyed hash (a server's secret): 32 bytes, kept as 64 hexadecimal characters.
using SecretKey = std::array<unsigned char, 32>;
// Nothing unless `hex` is 64 hexadecimal characters.
[[nodiscard]] std::optional<SecretKey> secret_key_from_hex(std::string_view hex);
// HMAC-SHA-512-256 (libsodium's crypto_auth) of `message` under `key`, in hexadecimal: only
// the key's holder can make it for a message of its choice.
[[nodiscard]] std::string keyed_hash(const SecretKey& key, std::string_view message);

// What an argon2id hash costs to make: libsodium's "interactive" limits for real accounts;
// tests make their accounts at the least cost so they run in milliseconds.
struct PasswordCost {
  unsigned long long operations;
  std::size_t memory;

  [[nodiscard]] static PasswordCost interactive();
  [[nodiscard]] static PasswordCost least();
};

// argon2id in libsodium's self-describing text form.
[[nodiscard]] Result<std::string> hash_password(std::string_view password,
                                                PasswordCost cost = PasswordCost::interactive());
// True when `password` matches `hash`. With no hash (an unknown email) `stand_in`, a hash of
// the same cost, is checked, so an unknown email takes as long as a wrong password.
[[nodiscard]] bool password_matches(const std::string* hash, const std::string& stand_in,
                                    std::string_view password);

// The argon2id computations (hash_password, password_matches) running in this process now,
// and the most that ran at once since the last reset_password_work_peak(): what the password
// gate (password_gate.h) bounds, counted where the memory is taken.
struct PasswordWork {
  int running;
  int peak;
};
[[nodiscard]] PasswordWork password_work();
void reset_password_work_peak();

}  // namespace lanjian::server
