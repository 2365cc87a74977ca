/*
 * Checks the SipHash-1-3 hasher against fixed results, fed whole and in pieces, with finish()
 * called while input is still arriving. Each case builds a fresh hasher, appends bytes, and
 * compares the 64-bit result.
 */
#include "base/siphash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace lanjian {
namespace {

// The published SipHash-1-3 vectors: key 00 01 .. 0f, input the first i bytes of 00 01 02 ..
constexpr std::uint64_t kReference[64] = {
    0xabac0158050fc4dcULL, 0xc9f49bf37d57ca93ULL, 0x82cb9b024dc7d44dULL, 0x8bf80ab8e7ddf7fbULL,
    0xcf75576088d38328ULL, 0xdef9d52f49533b67ULL, 0xc50d2b50c59f22a7ULL, 0xd3927d989bb11140ULL,
    0x369095118d299a8eULL, 0x25a48eb36c063de4ULL, 0x79de85ee92ff097fULL, 0x70c118c1f94dc352ULL,
    0x78a384b157b4d9a2ULL, 0x306f760c1229ffa7ULL, 0x605aa111c0f95d34ULL, 0xd320d86d2a519956ULL,
    0xcc4fdd1a7d908b66ULL, 0x9cf2689063dbd80cULL, 0x8ffc389cb473e63eULL, 0xf21f9de58d297d1cULL,
    0xc0dc2f46a6cce040ULL, 0xb992abfe2b45f844ULL, 0x7ffe7b9ba320872eULL, 0x525a0e7fdae6c123ULL,
    0xf464aeb267349c8cULL, 0x45cd5928705b0979ULL, 0x3a3e35e3ca9913a5ULL, 0xa91dc74e4ade3b35ULL,
    0xfb0bed02ef6cd00dULL, 0x88d93cb44ab1e1f4ULL, 0x540f11d643c5e663ULL, 0x2370dd1f8c21d1bcULL,
    0x81157b6c16a7b60dULL, 0x4d54b9e57a8ff9bfULL, 0x759f12781f2a753eULL, 0xcea1a3bebf186b91ULL,
    0x2cf508d3ada26206ULL, 0xb6101c2da3c33057ULL, 0xb3f47496ae3a36a1ULL, 0x626b57547b108392ULL,
    0xc1d2363299e41531ULL, 0x667cc1923f1ad944ULL, 0x65704ffec8138825ULL, 0x24f280d1c28949a6ULL,
    0xc2ca1cedfaf8876bULL, 0xc2164bfc9f042196ULL, 0xa16e9c9368b1d623ULL, 0x49fb169c8b5114fdULL,
    0x9f3143f8df074c46ULL, 0xc6fdaf2412cc86b3ULL, 0x7eaf49d10a52098fULL, 0x1cf313559d292f9aULL,
    0xc44a30dda2f41f12ULL, 0x36fae98943a71ed0ULL, 0x318fb34c73f0bce6ULL, 0xa27abf3670a7e980ULL,
    0xb4bcc0db243c6d75ULL, 0x23f8d852fdb71513ULL, 0x8f035f4da67d8a08ULL, 0xd89cd0e5b7e8f148ULL,
    0xf6f4e6bcf7a644eeULL, 0xaec59ad80f1837f2ULL, 0xc3b2f6154b6694e0ULL, 0x9d199062b7bbb3a8ULL,
};

// The key bytes 00 through 07 and 08 through 0f, each read as a little-endian word, which is how
// SipHash loads its two key halves.
constexpr std::uint64_t kKey0 = 0x0706050403020100ULL;
constexpr std::uint64_t kKey1 = 0x0f0e0d0c0b0a0908ULL;

// Bytes 0, 1, 2, and so on up to count - 1, matching the inputs of the reference table.
std::string counting_bytes(std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST(SipHash13, MatchesThePublishedVectorsWhole) {
  // Lengths 0 through 63 cover the empty input and every remainder after whole eight-byte words.
  for (std::size_t length = 0; length < 64; ++length) {
    SCOPED_TRACE(length);
    SipHash13 hash(kKey0, kKey1);
    hash.append(counting_bytes(length));
    EXPECT_EQ(hash.finish(), kReference[length]);
  }
}

// The writer feeds pieces of any size; every split of the input must hash alike, and
// finishing must not disturb the stream.
TEST(SipHash13, MatchesThePublishedVectorsFedInPieces) {
  const std::string input = counting_bytes(63);
  // For piece size 2, at runs 0, 2, ..., 62 and the last append takes the single byte left, since
  // substr stops at the end; sizes 1 through 9 thus split across word boundaries in every way.
  for (std::size_t piece = 1; piece <= 9; ++piece) {
    SCOPED_TRACE(piece);
    SipHash13 hash(kKey0, kKey1);
    for (std::size_t at = 0; at < input.size(); at += piece) {
      // finish() before each append must give the hash of the first at bytes and leave the state
      // able to take more.
      EXPECT_EQ(hash.finish(), kReference[at]);
      hash.append(std::string_view(input).substr(at, piece));
    }
    EXPECT_EQ(hash.finish(), kReference[63]);
  }
}

// Zero keys, as the content fingerprint uses them. Expected values come from an independent
// SipHash-1-3 with zero keys (CPython's bytes hash under PYTHONHASHSEED=0).
TEST(SipHash13, ZeroKeys) {
  const struct {
    std::string input;
    std::uint64_t expected;
  } cases[] = {
      {"a", 0x407448d2b89b1813ULL},        {"siphash", 0x8264ceeccb16bcbeULL},
      {"abcdefgh", 0x3f7b849c0b8e35eaULL}, {"abcdefghi", 0xf89b34a3d11eb6e5ULL},
      {"\xff", 0x30406ea523c53defULL},     {"[{\"id\":\"x\"}]\xff", 0x092a59d17d8e6de0ULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The default-constructed hasher is compared against fixed results; inputs of 7, 8 and 9 bytes
    // fall on each side of the eight-byte word SipHash consumes, and the \xff cases put a byte
    // above 0x7F last.
    SipHash13 hash;
    hash.append(c.input);
    EXPECT_EQ(hash.finish(), c.expected);
  }
}

}  // namespace
}  // namespace lanjian
