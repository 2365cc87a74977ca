#include "server/attempt_limiter.h"

namespace lanjian::server {
namespace {

constexpr std::size_t kSweepEvery = 1024;

}  // namespace

void AttemptLimiter::forget_old(std::deque<Clock::time_point>& failures,
                                Clock::time_point now) const {
  while (!failures.empty() && now - failures.front() >= window_) failures.pop_front();
}

bool AttemptLimiter::allows(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = failures_.find(key);
  if (found == failures_.end()) return true;
  forget_old(found->second, now);
  return found->second.size() < limit_;
}

void AttemptLimiter::record_failure(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto& failures = failures_[std::string(key)];
  forget_old(failures, now);
  failures.push_back(now);
  if (++recorded_since_sweep_ >= kSweepEvery) sweep(now);
}

void AttemptLimiter::sweep(Clock::time_point now) {
  recorded_since_sweep_ = 0;
  for (auto at = failures_.begin(); at != failures_.end();) {
    forget_old(at->second, now);
    at = at->second.empty() ? failures_.erase(at) : std::next(at);
  }
}

}  // namespace lanjian::server
