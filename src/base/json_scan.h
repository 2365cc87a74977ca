#pragma once

// Finding the bytes a JSON string must escape, eight at a time: library texts are long runs
// of plain bytes, and the writer and the fingerprint both scan every one of them.

#include <cstdint>
#include <cstring>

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

}  // namespace lanjian
