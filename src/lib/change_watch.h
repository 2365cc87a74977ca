#pragma once

// Notices another process writing the library (a `lanjian-cli` on the same data directory,
// a restore run from a terminal) and tells every window through `vault-changed`. Each
// `interval` it asks SQLite's `data_version`, which changes only when another connection
// commits: one pragma under the store mutex, and nothing more while nothing changed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/result.h"
#include "lib/app.h"

namespace lanjian {

class ChangeWatch {
 public:
  static constexpr std::chrono::milliseconds kInterval{400};

  // Watches from now on; `start_thread_owner` makes one without ending the process when the
  // system refuses the thread.
  explicit ChangeWatch(App& app, std::chrono::milliseconds interval = kInterval);
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;
  // Stops through the thread's own destructor; a check in progress is waited for.
  ~ChangeWatch() = default;

 private:
  void run(const std::stop_token& stop);
  // The version now, or nothing while the store cannot be read (it is asked again later).
  std::optional<std::int64_t> version();

  App& app_;
  const std::chrono::milliseconds interval_;
  // Read before the thread starts, so that a write right after the start is noticed.
  std::optional<std::int64_t> seen_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  // Last, so that it stops before the members it uses go.
  std::jthread thread_;
};

}  // namespace lanjian
