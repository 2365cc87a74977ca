#include "lib/tasks.h"

#include <thread>
#include <utility>

namespace lanjian {

Tasks::~Tasks() {
  wait_idle();
}

void Tasks::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  try {
    std::thread([this, task = std::move(task)]() mutable {
      task();
      // Whatever the task captured goes before the count drops, so nothing it holds
      // outlives a wait_idle that has returned.
      task = nullptr;
      std::lock_guard lock(mutex_);
      if (--running_ == 0) idle_.notify_all();
    }).detach();
  } catch (...) {
    // The thread never started: take back its count, or every later wait would hang.
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
    throw;
  }
}

void Tasks::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace lanjian
