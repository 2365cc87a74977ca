/*
 * Move construction transfers the descriptor and leaves the source at -1, which the destructor
 * skips. Assignment is deleted, so an owner never changes descriptors. release gives the number
 * back without closing it.
 */
#pragma once

// Owns a file descriptor: closes it when it leaves scope.

#include <unistd.h>

#include <utility>

namespace lanjian {

class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
  Descriptor& operator=(Descriptor&&) = delete;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  [[nodiscard]] int get() const { return descriptor_; }
  [[nodiscard]] int release() { return std::exchange(descriptor_, -1); }

 private:
  int descriptor_;
};

}  // namespace lanjian
