#pragma once

// The password checks (argon2id: ~100 ms of a core and 64 MiB each) a server runs at once,
// bounded: a few run, a short line waits for its turn, and whoever finds the line full is
// told to come back later (the sign-in page's 503 with Retry-After) instead of taking more
// memory. Per process, since the cores and the memory are the machine's.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/mutex.h"

namespace lanjian::server {

class PasswordGate {
 public:
  struct Size {
    std::size_t running;  // checks at once
    std::size_t waiting;  // checks in line for a turn

    // As many checks as the machine has cores (at least 2), and 32 in line.
    [[nodiscard]] static Size for_this_machine();
  };

  // One check's turn; the next in line goes when it ends.
  class Turn {
   public:
    explicit Turn(PasswordGate& gate) : gate_(&gate) {}
    Turn(Turn&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
      if (gate_) gate_->leave();
    }

   private:
    PasswordGate* gate_;
  };

  explicit PasswordGate(Size size);

  // A turn: at once when fewer than `running` checks run, after a wait when fewer than
  // `waiting` wait; nothing when the line is full.
  [[nodiscard]] std::optional<Turn> enter();

  // The most checks that held a turn at once, and the checks in line now.
  [[nodiscard]] std::size_t peak() const;
  [[nodiscard]] std::size_t waiting() const;

 private:
  void leave();

  Size size_;
  mutable Mutex mutex_;
  std::condition_variable turn_free_;
  std::size_t running_ GUARDED_BY(mutex_) = 0;
  // The line: tickets [called_, next_) wait, the lowest goes first.
  std::uint64_t next_ GUARDED_BY(mutex_) = 0;
  std::uint64_t called_ GUARDED_BY(mutex_) = 0;
  std::size_t peak_ GUARDED_BY(mutex_) = 0;
};

}  // namespace lanjian::server
