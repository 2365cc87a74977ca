#pragma once

// The task executor: every vault call, sign-in completion and the periodic sync run as
// tasks here, never on the shell's main thread. One thread per task: a task may block on a
// dialog or a 30-second request without holding up any other.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace lanjian {

class Tasks {
 public:
  Tasks() = default;
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  // Waits for every task still running.
  ~Tasks();

  void spawn(std::function<void()> task);
  // Returns once no task is running.
  void wait_idle();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

}  // namespace lanjian
