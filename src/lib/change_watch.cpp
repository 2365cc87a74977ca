/*
 * Checks the store's data version on a thread of its own after each interval and tells the windows
 * when it differs from the last one read; a read that fails keeps the last known version and is
 * tried again next round.
 */
#include "lib/change_watch.h"

#include "lib/app_state.h"
#include "lib/tasks.h"
#include "lib/windows.h"

namespace lanjian {

ChangeWatch::ChangeWatch(App& app, std::chrono::milliseconds interval)
    : app_(app),
      interval_(interval),
      seen_(version()),
      thread_([this](const std::stop_token& stop) { run(stop); }) {}

std::optional<std::int64_t> ChangeWatch::version() {
  auto store = locked(app_.state);
  if (!store) return std::nullopt;
  const auto version = (*store)->data_version();
  if (!version) return std::nullopt;
  return *version;
}

void ChangeWatch::run(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mutex_);
      // Returns early only when a stop is requested.
      wake_.wait_for(lock, stop, interval_, [] { return false; });
    }
    if (stop.stop_requested()) return;
    const std::optional<std::int64_t> now = version();
    if (!now) continue;
    // When the version read at construction failed, the first good read only records the version
    // and notifies nothing.
    if (seen_ && *now != *seen_) notify(app_);
    seen_ = now;
  }
}

}  // namespace lanjian
