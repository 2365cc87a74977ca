#pragma once

// The periodic sync task: one run at once, then one run each `pause` after the previous
// run ended (measured on the monotonic clock), so runs never overlap and a slow run
// stretches the period. Results are dropped: a run reports through the status and events.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/app.h"

namespace lanjian {

class PeriodicSync {
 public:
  static constexpr std::chrono::seconds kPause{30};

  // Runs from now on; `start_thread_owner` makes one without ending the process when the
  // system refuses the thread.
  explicit PeriodicSync(App& app, std::chrono::milliseconds pause = kPause);
  PeriodicSync(const PeriodicSync&) = delete;
  PeriodicSync& operator=(const PeriodicSync&) = delete;
  // Stops (through the thread's own destructor): no further run starts, and a run in
  // progress is waited for.
  ~PeriodicSync() = default;

 private:
  void run(const std::stop_token& stop);

  App& app_;
  const std::chrono::milliseconds pause_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  // Last, so that it stops before the members it uses go.
  std::jthread thread_;
};

}  // namespace lanjian
