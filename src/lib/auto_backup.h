#pragma once

// The automatic backup, off the answer's path. A snapshot only notes that an owner's library
// may differ from its last backup (`request`, with the store held); a thread of its own
// writes the backup `delay` after the first such note, so a burst of saves makes one
// backup, and changes that keep coming make at most one every `delay`. The store is held
// only to read the partition and to record the backup, not while the files are written.
// `flush` writes what waits at once: the process calls it before it ends, and
// `before-update` before its own backup.
//
// The database stays the truth and the backup is a copy of it: a process killed before its
// backup was written loses no prompt, and the next start's first snapshot finds the content
// differing from the last backup and writes it then.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/result.h"

namespace lanjian {

struct AppState;

class AutoBackup {
 public:
  static constexpr std::chrono::milliseconds kDelay{3000};

  // Starts nothing until the first request.
  explicit AutoBackup(AppState& state, std::chrono::milliseconds delay = kDelay);
  AutoBackup(const AutoBackup&) = delete;
  AutoBackup& operator=(const AutoBackup&) = delete;
  // Writes what still waits, then stops the thread.
  ~AutoBackup();

  // The owner's entries may differ from their last backup; `seen` (when the snapshot saw
  // them) names the day's folder. Called with the store held: takes only its own lock.
  void request(std::string_view owner, TimePoint seen);
  // Writes what waits now, on the calling thread, and returns once nothing waits and nothing
  // is being written. The caller must not hold the store.
  void flush();
  // The message of the owner's last failed attempt, empty after a success.
  [[nodiscard]] std::optional<Failure> warning(std::string_view owner);
  // Called on the backup's own thread, without the store, when an owner's warning appeared
  // or went: the windows can show it before their next change.
  void on_warning_changed(std::function<void()> listener);

 private:
  void run(const std::stop_token& stop);
  // Takes what waits and writes it, once no other write runs; `lock` is released meanwhile.
  // Returns whether a warning changed.
  bool write_waiting(std::unique_lock<std::mutex>& lock);
  // One owner's backup; its warning, nothing on success.
  std::optional<Failure> write(const std::string& owner, TimePoint seen);
  [[nodiscard]] Result<void> try_write(const std::string& owner, TimePoint seen);

  AppState& state_;
  const std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<std::string, TimePoint, std::less<>> waiting_;  // owner → when last seen
  std::chrono::steady_clock::time_point due_;
  bool writing_ = false;
  std::map<std::string, std::optional<Failure>, std::less<>> warnings_;
  std::function<void()> listener_;
  // Started by the first request; last, so that it stops before the members it uses go.
  std::jthread thread_;
};

}  // namespace lanjian
