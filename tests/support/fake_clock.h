#pragma once

// A clock that stands still until a test moves it, and a fixed instant to start from.

#include <chrono>
#include <memory>

#include "base/clock.h"

namespace lanjian::testing {

// A clock the test sets; copies handed to a Store read the same instant.
class FakeClock {
 public:
  explicit FakeClock(TimePoint start) : now_(std::make_shared<TimePoint>(start)) {}

  [[nodiscard]] Clock clock() const {
    return [now = now_] { return *now; };
  }
  void set(TimePoint time) { *now_ = time; }
  void advance(std::chrono::nanoseconds step) {
    *now_ += std::chrono::duration_cast<TimePoint::duration>(step);
  }
  [[nodiscard]] TimePoint now() const { return *now_; }

 private:
  std::shared_ptr<TimePoint> now_;
};

// 2025-03-05T08:09:10.123Z
inline TimePoint sample_time() {
  using namespace std::chrono;
  return sys_days(year{2025} / March / 5) + hours(8) + minutes(9) + seconds(10) + milliseconds(123);
}

}  // namespace lanjian::testing
