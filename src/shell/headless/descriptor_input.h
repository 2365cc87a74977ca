#pragma once

// Standard input read in blocks. `std::cin` kept in step with C's stdio (as it must be while
// anything of the process writes through stdio) reads a character at a time: a session's line
// holding a whole file to import (megabytes) then took seconds.

#include <unistd.h>

#include <array>
#include <cerrno>
#include <istream>
#include <streambuf>

namespace lanjian {

class DescriptorInput : public std::streambuf {
 public:
  explicit DescriptorInput(int descriptor) : descriptor_(descriptor) {}

 protected:
  int_type underflow() override {
    ssize_t got = 0;
    do {
      got = ::read(descriptor_, buffer_.data(), buffer_.size());
    } while (got < 0 && errno == EINTR);
    // An error of the descriptor ends the input as its end does: the session then finishes.
    if (got <= 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(buffer_.front());
  }

 private:
  int descriptor_;
  std::array<char, 65536> buffer_{};
};

}  // namespace lanjian
