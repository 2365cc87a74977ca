#pragma once

// SipHash-1-3 (one compression round, three finalisation rounds), fed incrementally so a
// JsonWriter can stream text straight into it without building the text first.

#include <cstdint>
#include <string_view>

namespace lanjian {

class SipHash13 {
 public:
  explicit SipHash13(std::uint64_t key0 = 0, std::uint64_t key1 = 0);

  void append(std::string_view bytes);
  // The hash of everything appended so far; appending may go on afterwards.
  [[nodiscard]] std::uint64_t finish() const;

 private:
  void compress(std::uint64_t word);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // pending bytes, little-endian, fewer than eight
  unsigned tail_bytes_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace lanjian
