#include "server/password_gate.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace lanjian::server {
namespace {

constexpr std::size_t kLeastRunning = 2;
constexpr std::size_t kWaiting = 32;

}  // namespace

PasswordGate::Size PasswordGate::Size::for_this_machine() {
  return Size{std::max<std::size_t>(kLeastRunning, std::thread::hardware_concurrency()), kWaiting};
}

PasswordGate::PasswordGate(Size size) : size_(size) {
  size_.running = std::max<std::size_t>(size_.running, 1);
}

std::optional<PasswordGate::Turn> PasswordGate::enter() {
  const MutexLock lock(mutex_);
  // In line when all turns are taken or others wait already: first come, first served.
  if (running_ >= size_.running || next_ != called_) {
    if (next_ - called_ >= size_.waiting) return std::nullopt;
    const std::uint64_t ticket = next_++;
    // The wait borrows the held mutex and hands it back held: `lock` still releases it.
    std::unique_lock waiting(mutex_.native(), std::adopt_lock);
    while (ticket != called_ || running_ >= size_.running) turn_free_.wait(waiting);
    waiting.release();
    ++called_;
    // The next in line may find a turn free too.
    turn_free_.notify_all();
  }
  ++running_;
  peak_ = std::max(peak_, running_);
  return std::optional<Turn>(std::in_place, *this);
}

void PasswordGate::leave() {
  {
    const MutexLock lock(mutex_);
    --running_;
  }
  turn_free_.notify_all();
}

std::size_t PasswordGate::peak() const {
  const MutexLock lock(mutex_);
  return peak_;
}

std::size_t PasswordGate::waiting() const {
  const MutexLock lock(mutex_);
  return static_cast<std::size_t>(next_ - called_);
}

}  // namespace lanjian::server
