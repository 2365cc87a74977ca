#pragma once

// Verifying an update with minisign's signatures (libsodium): the prehashed form, where the
// signature is Ed25519 over the BLAKE2b-512 of the file and a second, global signature
// covers that signature together with the trusted comment. The trusted comment must state
// the version the file was signed for.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lanjian {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// The key as the bundle carries it: Base64 of the two-line public-key file.
[[nodiscard]] Result<PublicKey> read_public_key(std::string_view bundled);

// The four lines of a .minisig file. Only the prehashed algorithm is taken: a legacy
// signature is made only on request, and would need the whole file held in memory.
[[nodiscard]] Result<Signature> read_signature(std::string_view text);

// minisign's spelling of a key id (its number, upper-case hex).
[[nodiscard]] std::string key_id_text(const KeyId& id);

// The one `version:X` token of a trusted comment; an error when there is none or more.
[[nodiscard]] Result<std::string> signed_version(std::string_view trusted_comment);

// Checks everything but the file: the key id, the global signature and the stated version,
// which must equal `offered_version`.
[[nodiscard]] Result<void> check_signature(const PublicKey& key, const Signature& signature,
                                           std::string_view offered_version);

// Checks the file's content, read from `descriptor` to its end, against the signature.
[[nodiscard]] Result<void> check_file(const PublicKey& key, const Signature& signature,
                                      int descriptor);

}  // namespace lanjian
