#pragma once

// Finding the bytes a JSON string must escape, many at a time: library texts are long runs
// of plain bytes, and the writer and the fingerprint both scan every one of them.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace lanjian {

// True when any of the eight bytes at `at` is a quote, a backslash or a control character.
[[nodiscard]] inline bool has_special_byte(const char* at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  const auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return (zero_byte(word ^ (kOnes * '"')) | zero_byte(word ^ (kOnes * '\\')) | below_space) != 0;
}

// The same for the sixteen bytes at `at`, in a few vector instructions.
[[nodiscard]] inline bool has_special_byte16(const char* at) {
  using Bytes = unsigned char __attribute__((vector_size(16)));
  Bytes bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  const auto special = (bytes == '"') | (bytes == '\\') | (bytes < 0x20);
  std::uint64_t halves[2];
  static_assert(sizeof special == sizeof halves);
  std::memcpy(halves, &special, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// Past the plain bytes of `text` from `at`, a block at a time: the position returned is the
// end, or the start of a block (of sixteen bytes, or eight near the end) holding a byte to
// escape, which the caller then looks at byte by byte.
[[nodiscard]] inline std::size_t skip_plain_blocks(std::string_view text, std::size_t at) {
  while (text.size() - at >= 16 && !has_special_byte16(text.data() + at)) at += 16;
  while (text.size() - at >= 8 && !has_special_byte(text.data() + at)) at += 8;
  return at;
}

}  // namespace lanjian
