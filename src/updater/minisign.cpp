/*
 * Parses minisign public keys and prehashed signatures into fixed-size byte arrays and checks them
 * with libsodium. The readers split the text into lines, decode the Base64 lines, and check each
 * decoded blob's exact length and two-byte algorithm marker before copying fields out by offset.
 * check_signature compares key ids, verifies the global signature over the signature bytes plus
 * the trusted comment, and then extracts the signed version. check_file streams the file through
 * BLAKE2b-512 and verifies the file signature against that hash.
 */
#include "updater/minisign.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

namespace lanjian {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kKeyAlgorithm = "Ed";
constexpr std::string_view kPrehashed = "ED";
constexpr std::string_view kVersionToken = "version:";
constexpr std::size_t kHashBytes = crypto_generichash_BYTES_MAX;  // BLAKE2b-512

bool sodium_ready() {
  // The function-local static runs sodium_init once, on first use, even across threads; a failed
  // init stays false for the rest of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::vector<std::uint8_t> from_base64(std::string_view text) {
  if (text.empty()) return {};
  // Base64 never decodes to more bytes than it has characters, so this size is enough; resize
  // trims it to the decoded length.
  std::vector<std::uint8_t> bytes(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    // Malformed Base64 yields an empty vector, which each caller then rejects by its line-count or
    // length check.
    return {};
  }
  bytes.resize(length);
  return bytes;
}

std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // A trailing newline ends the loop on empty text, so "a\nb\n" gives two lines, not three; each
    // line's carriage return is dropped.
    lines.push_back(without_line_end(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, const std::uint8_t* from) {
  std::memcpy(target.data(), from, N);
}

bool starts_with_bytes(const std::vector<std::uint8_t>& bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

Result<PublicKey> read_public_key(std::string_view bundled) {
  if (!sodium_ready()) return fail_text("libsodium could not be initialised");
  const auto file = from_base64(bundled);
  const auto lines =
      lines_of(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
    return fail(ErrorCode::update_unreadable_key);
  const auto key = from_base64(lines[1]);
  PublicKey result;
  // The decoded key is the 2-byte marker, the 8-byte id and the 32-byte key: exactly 42 bytes.
  if (key.size() != 2 + result.id.size() + result.key.size() ||
      !starts_with_bytes(key, kKeyAlgorithm)) {
    return fail(ErrorCode::update_unreadable_key);
  }
  copy_into(result.id, key.data() + 2);
  copy_into(result.key, key.data() + 2 + result.id.size());
  return result;
}

Result<Signature> read_signature(std::string_view text) {
  if (!sodium_ready()) return fail_text("libsodium could not be initialised");
  const auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail(ErrorCode::update_unreadable_signature);
  }
  Signature result;
  const auto signature = from_base64(lines[1]);
  // The signature line decodes to the 2-byte marker, the 8-byte key id and the 64-byte signature:
  // exactly 74 bytes.
  if (signature.size() != 2 + result.key_id.size() + result.signature.size()) {
    return fail(ErrorCode::update_unreadable_signature);
  }
  // Only the prehashed marker is accepted; the legacy one gets its own error, so it can be told
  // apart from a corrupt line.
  if (starts_with_bytes(signature, kKeyAlgorithm)) return fail(ErrorCode::update_legacy_signature);
  if (!starts_with_bytes(signature, kPrehashed))
    return fail(ErrorCode::update_unreadable_signature);
  copy_into(result.key_id, signature.data() + 2);
  copy_into(result.signature, signature.data() + 2 + result.key_id.size());
  result.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  const auto global = from_base64(lines[3]);
  if (global.size() != result.global_signature.size())
    return fail(ErrorCode::update_unreadable_signature);
  copy_into(result.global_signature, global.data());
  return result;
}

std::string key_id_text(const KeyId& id) {
  // minisign prints the id as a little-endian number.
  std::string text;
  // Walking the bytes in reverse, an id stored as 01 02 03 04 05 06 07 08 prints as
  // 0807060504030201.
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", *byte);
    text += pair;
  }
  return text;
}

Result<std::string> signed_version(std::string_view trusted_comment) {
  std::optional<std::string_view> found;
  std::size_t at = 0;
  while (at < trusted_comment.size()) {
    const auto start = trusted_comment.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    // The last token has no following blank, so find_first_of gives npos; min turns that into the
    // text's end, which keeps the substring length and the next start in range.
    const auto end = std::min(trusted_comment.find_first_of(" \t", start), trusted_comment.size());
    const auto token = trusted_comment.substr(start, end - start);
    // In "timestamp:1 version:2.0.0" the second token yields "2.0.0"; a second version: token
    // fails, even when it repeats the same value.
    if (token.starts_with(kVersionToken)) {
      if (found) return fail(ErrorCode::update_several_versions);
      found = token.substr(kVersionToken.size());
    }
    at = end;
  }
  if (!found || found->empty()) return fail(ErrorCode::update_no_version);
  return std::string(*found);
}

Result<void> check_signature(const PublicKey& key, const Signature& signature,
                             std::string_view offered_version) {
  if (signature.key_id != key.id) {
    return fail(ErrorCode::update_other_key, key_id_text(signature.key_id), key_id_text(key.id));
  }
  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // so changing either one fails this check.
  std::vector<std::uint8_t> covered(signature.signature.begin(), signature.signature.end());
  covered.insert(covered.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), covered.data(), covered.size(),
                                  key.key.data()) != 0) {
    return fail(ErrorCode::update_forged_comment);
  }
  // The version is read only after the global signature holds, so it comes from a comment the
  // key's holder signed.
  TRY_ASSIGN(const std::string version, signed_version(signature.trusted_comment));
  if (version != offered_version) {
    return fail(ErrorCode::update_version_mismatch, version, std::string(offered_version));
  }
  return {};
}

Result<void> check_file(const PublicKey& key, const Signature& signature, int descriptor) {
  crypto_generichash_state state;
  // No key is given, and the output length of 64 makes this BLAKE2b-512, the hash the prehashed
  // signature is made over.
  crypto_generichash_init(&state, nullptr, 0, kHashBytes);
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail_system(ErrorCode::file_system, errno, {});
    if (got == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(got));
  }
  std::array<unsigned char, kHashBytes> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                  key.key.data()) != 0) {
    return fail(ErrorCode::update_file_mismatch);
  }
  return {};
}

}  // namespace lanjian
