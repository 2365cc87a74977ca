#pragma once

// Random tokens and the hashes the storage keeps in their place, and argon2id password
// hashes (libsodium). Call sodium_ready() once before any of them.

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

// argon2id in libsodium's self-describing text form.
[[nodiscard]] Result<std::string> hash_password(std::string_view password);
// True when `password` matches `hash`. With no hash (an unknown email) a stand-in is
// checked, so an unknown email takes as long as a wrong password.
[[nodiscard]] bool password_matches(const std::string* hash, std::string_view password);

}  // namespace lanjian::server
