#include "lib/periodic_sync.h"

#include "lib/sync_run.h"

namespace lanjian {

PeriodicSync::PeriodicSync(App& app, std::chrono::milliseconds pause)
    : app_(app), pause_(pause), thread_([this](const std::stop_token& stop) { run(stop); }) {}

void PeriodicSync::run(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    static_cast<void>(sync(app_));
    std::unique_lock lock(mutex_);
    // Returns early only when a stop is requested; condition_variable_any waits on the
    // steady clock.
    wake_.wait_for(lock, stop, pause_, [] { return false; });
  }
}

}  // namespace lanjian
