/*
 * Wraps libsodium for random tokens, their BLAKE2b hashes, length-checked constant-time
 * comparison, keyed hashes and argon2id password hashing, with binary results given as lowercase
 * hexadecimal. Every argon2id call holds a CountedPasswordWork while it runs, which moves two
 * process-wide atomic counters, the number running now and the most seen at once; password_work
 * reads them and reset_password_work_peak lowers the peak.
 */
#include "server/secrets.h"

#include <sodium.h>

#include <array>
#include <atomic>

namespace lanjian::server {
namespace {

std::string hex(const unsigned char* bytes, std::size_t size) {
  // sodium_bin2hex writes a terminating NUL, so the buffer takes one extra byte that pop_back
  // drops: 32 bytes give 64 characters.
  std::string text(size * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, size);
  text.pop_back();
  return text;
}

std::atomic<int> password_work_running{0};
std::atomic<int> password_work_peak{0};

// Counts one argon2id computation for as long as it lives.
class CountedPasswordWork {
 public:
  CountedPasswordWork() {
    const int running = ++password_work_running;
    // The peak rises only while this count is above it; a failed compare_exchange_weak reloads
    // peak, so if another thread already set a higher peak the loop ends.
    int peak = password_work_peak.load();
    while (running > peak && !password_work_peak.compare_exchange_weak(peak, running)) {
    }
  }
  ~CountedPasswordWork() { --password_work_running; }
  CountedPasswordWork(const CountedPasswordWork&) = delete;
  CountedPasswordWork& operator=(const CountedPasswordWork&) = delete;
};

}  // namespace

Result<void> sodium_ready() {
  if (sodium_init() < 0) return fail_text("libsodium could not start");
  return {};
}

std::string random_token() {
  std::array<unsigned char, 32> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  return hex(bytes.data(), bytes.size());
}

std::string token_hash(std::string_view token) {
  std::array<unsigned char, 32> digest;
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr,
                     0);
  return hex(digest.data(), digest.size());
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<SecretKey> secret_key_from_hex(std::string_view hex) {
  static_assert(std::tuple_size_v<SecretKey> == crypto_auth_KEYBYTES);
  SecretKey key;
  std::size_t length = 0;
  // Both the input size and the decoded length must match, 64 characters into 32 bytes; any other
  // size or a non-hexadecimal character yields nothing.
  if (hex.size() != key.size() * 2 ||
      sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &length, nullptr) !=
          0 ||
      length != key.size()) {
    return std::nullopt;
  }
  return key;
}

std::string keyed_hash(const SecretKey& key, std::string_view message) {
  std::array<unsigned char, crypto_auth_BYTES> tag;
  crypto_auth(tag.data(), reinterpret_cast<const unsigned char*>(message.data()), message.size(),
              key.data());
  return hex(tag.data(), tag.size());
}

PasswordCost PasswordCost::interactive() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordCost PasswordCost::least() {
  return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

Result<std::string> hash_password(std::string_view password, PasswordCost cost) {
  std::array<char, crypto_pwhash_STRBYTES> text;
  const CountedPasswordWork counted;
  if (crypto_pwhash_str_alg(text.data(), password.data(), password.size(), cost.operations,
                            cost.memory, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return fail_text("not enough memory to hash the password");
  }
  return std::string(text.data());
}

bool password_matches(const std::string* hash, const std::string& stand_in,
                      std::string_view password) {
  const std::string& checked = hash ? *hash : stand_in;
  const CountedPasswordWork counted;
  const bool matches =
      crypto_pwhash_str_verify(checked.c_str(), password.data(), password.size()) == 0;
  return hash && matches;
}

PasswordWork password_work() {
  return {password_work_running.load(), password_work_peak.load()};
}

void reset_password_work_peak() {
  // The peak restarts from the current count rather than zero, since computations still running
  // belong to it.
  password_work_peak = password_work_running.load();
}

}  // namespace lanjian::server
