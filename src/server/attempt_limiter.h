#pragma once

// Failed sign-ins counted per key (an account, an address) over a sliding window: once a key
// has `limit` failures within the window, further attempts are refused until the oldest
// failure leaves it. Kept in memory: a restart forgives, which costs an attacker a restart.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace lanjian::server {

class AttemptLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  AttemptLimiter(std::size_t limit, Clock::duration window) : limit_(limit), window_(window) {}

  [[nodiscard]] bool allows(std::string_view key, Clock::time_point now);
  void record_failure(std::string_view key, Clock::time_point now);

 private:
  // Drops what left the window; every key, now and then, so forgotten keys do not pile up.
  void forget_old(std::deque<Clock::time_point>& failures, Clock::time_point now) const;
  void sweep(Clock::time_point now);

  std::size_t limit_;
  Clock::duration window_;
  std::mutex mutex_;
  std::map<std::string, std::deque<Clock::time_point>, std::less<>> failures_;
  std::size_t recorded_since_sweep_ = 0;
};

}  // namespace lanjian::server
