/*
 * Computes keyed SipHash-1-3 over bytes fed in pieces. Each complete 8-byte little-endian word
 * goes through compress, and bytes short of a word wait in tail_. finish mixes in the tail with
 * the length and runs the final rounds on a local copy of the state.
 */
#include "base/siphash.h"

#include <bit>
#include <cstring>

namespace lanjian {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

std::uint64_t load_little_endian(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  // The swap gives the same word value, and so the same hash, on every host; memcpy avoids
  // unaligned reads.
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

}  // namespace

SipHash13::SipHash13(std::uint64_t key0, std::uint64_t key1)
    : v0_(key0 ^ 0x736f6d6570736575ULL),
      v1_(key1 ^ 0x646f72616e646f6dULL),
      v2_(key0 ^ 0x6c7967656e657261ULL),
      v3_(key1 ^ 0x7465646279746573ULL) {}

void SipHash13::compress(std::uint64_t word) {
  State s{v0_, v1_, v2_, v3_ ^ word};
  s.round();
  v0_ = s.v0 ^ word;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
}

void SipHash13::append(std::string_view bytes) {
  length_ += bytes.size();
  const char* at = bytes.data();
  std::size_t left = bytes.size();

  // Pending bytes are topped up first, so words stay aligned to the whole stream. With 5 pending
  // and 10 appended, 3 complete a word and the other 7 become the new tail.
  if (tail_bytes_ > 0) {
    while (left > 0 && tail_bytes_ < 8) {
      tail_ |= std::uint64_t{static_cast<unsigned char>(*at)} << (8 * tail_bytes_);
      ++tail_bytes_;
      ++at;
      --left;
    }
    if (tail_bytes_ < 8) return;
    compress(tail_);
    tail_ = 0;
    tail_bytes_ = 0;
  }

  for (; left >= 8; at += 8, left -= 8) compress(load_little_endian(at));

  for (; left > 0; ++at, --left) {
    tail_ |= std::uint64_t{static_cast<unsigned char>(*at)} << (8 * tail_bytes_);
    ++tail_bytes_;
  }
}

std::uint64_t SipHash13::finish() const {
  // Only the low 8 bits of the length fit in the top byte: 300 bytes put 44 there.
  const std::uint64_t last = tail_ | (length_ << 56);
  State s{v0_, v1_, v2_, v3_ ^ last};
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace lanjian
