/*
 * Fills 16 bytes from getrandom, sets the version and variant bits, and writes the bytes as
 * lowercase hex with dashes.
 */
#include "base/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace lanjian {

std::string new_uuid() {
  std::uint8_t bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may return fewer bytes than asked for or be interrupted, so it is called until all
    // 16 bytes are filled.
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without entropy no identifier can be trusted to be unique; there is no safe fallback.
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
  // The high nibble of byte 6 becomes 4 (the version), and the top two bits of byte 8 become 10
  // (the variant).
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);

  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(hex[bytes[i] >> 4]);
    text.push_back(hex[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace lanjian
