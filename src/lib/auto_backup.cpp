#include "lib/auto_backup.h"

#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "lib/app_state.h"
#include "lib/tasks.h"
#include "store/backup.h"

namespace lanjian {
namespace {

Failure warning_of(Failure failure) {
  log_failure("lanjian", failure);
  return within(ErrorCode::auto_backup_failed, std::move(failure));
}

}  // namespace

AutoBackup::AutoBackup(AppState& state, std::chrono::milliseconds delay)
    : state_(state), delay_(delay) {}

AutoBackup::~AutoBackup() {
  flush();
  {
    std::lock_guard lock(mutex_);
    listener_ = nullptr;
  }
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void AutoBackup::request(std::string_view owner, TimePoint seen) {
  std::lock_guard lock(mutex_);
  if (waiting_.empty()) due_ = std::chrono::steady_clock::now() + delay_;
  waiting_.insert_or_assign(std::string(owner), seen);
  if (!thread_.joinable()) {
    try {
      thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
    } catch (const std::system_error& refused) {
      // What waits is still written by the flush before the process ends.
      warnings_.insert_or_assign(std::string(owner),
                                 warning_of(fail_system(ErrorCode::thread_refused,
                                                        refused.code().value(), refused.what())));
    }
  }
  changed_.notify_all();
}

void AutoBackup::flush() {
  std::unique_lock lock(mutex_);
  write_waiting(lock);
}

std::optional<Failure> AutoBackup::warning(std::string_view owner) {
  std::lock_guard lock(mutex_);
  const auto found = warnings_.find(owner);
  return found == warnings_.end() ? std::nullopt : found->second;
}

void AutoBackup::on_warning_changed(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void AutoBackup::run(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (changed_.wait(lock, stop, [&] { return !waiting_.empty(); })) {
    // Until the delay since the first request has run out; a flush may take the work first.
    const auto due = due_;
    changed_.wait_until(lock, stop, due, [&] { return waiting_.empty() || due_ != due; });
    if (stop.stop_requested()) return;
    if (waiting_.empty() || due_ != due) continue;
    if (write_waiting(lock) && listener_) {
      // Called without the lock: the listener reaches the windows, which may take a while.
      const std::function<void()> listener = listener_;
      lock.unlock();
      listener();
      lock.lock();
    }
  }
}

bool AutoBackup::write_waiting(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [&] { return !writing_; });
  if (waiting_.empty()) return false;
  const auto batch = std::exchange(waiting_, {});
  writing_ = true;
  lock.unlock();
  std::vector<std::pair<std::string, std::optional<Failure>>> outcomes;
  outcomes.reserve(batch.size());
  for (const auto& [owner, seen] : batch) outcomes.emplace_back(owner, write(owner, seen));
  lock.lock();
  writing_ = false;
  bool warnings_changed = false;
  for (auto& [owner, warning] : outcomes) {
    std::optional<Failure>& shown = warnings_[owner];
    warnings_changed = warnings_changed || shown != warning;
    shown = std::move(warning);
  }
  changed_.notify_all();
  return warnings_changed;
}

std::optional<Failure> AutoBackup::write(const std::string& owner, TimePoint seen) {
  // As in the vault command, an unexpected failure becomes the message (a guarded mutex it
  // unwound through is marked broken on the way).
  try {
    const Result<void> written = try_write(owner, seen);
    if (written) return std::nullopt;
    return warning_of(written.error());
  } catch (const std::exception& failure) {
    return warning_of(fail_text(failure.what()));
  }
}

Result<void> AutoBackup::try_write(const std::string& owner, TimePoint seen) {
  BackupPlan plan;
  {
    TRY_ASSIGN(StoreLock store, locked(state_));
    TRY_ASSIGN(const Settings settings, store->settings());
    if (!settings.backup) return {};
    TRY_ASSIGN(plan, store->plan_backup(owner, BackupKind::automatic, seen));
    // The backup holds the entries as they are now: a later change asks again.
    store->note_backed_up(owner, true);
    if (plan.unchanged) return {};
  }
  Result<void> written = write_backup_folder(plan);
  {
    TRY_ASSIGN(StoreLock store, locked(state_));
    if (written) written = store->record_backup(plan);
    // Not written, or not remembered: the next snapshot asks again.
    if (!written) {
      store->note_backed_up(owner, false);
      return written;
    }
  }
  return keep_newest_backups(plan);
}

}  // namespace lanjian
