#pragma once

// The task executor: every vault call and sign-in completion runs as a task here, never on
// the shell's main thread. Tasks wait in a queue for a bounded set of workers, kept in
// lanes by what a task may wait for: a dialog open for minutes or a sync waiting on the
// network occupies a worker of its own lane only, so store work never queues behind it.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"

namespace lanjian {

// Makes an object that starts a thread of its own in its constructor; a thread the system
// will not start is a failure, so a process short of threads reports it instead of ending.
template <class Owner, class... Arguments>
[[nodiscard]] Result<std::unique_ptr<Owner>> start_thread_owner(Arguments&&... arguments) {
  try {
    return std::make_unique<Owner>(std::forward<Arguments>(arguments)...);
  } catch (const std::system_error& refused) {
    return fail_system(ErrorCode::thread_refused, refused.code().value(), refused.what());
  }
}

enum class Lane {
  store,   // store work: never waits for the user or the network
  dialog,  // waits for the user in a native dialog
  sync,    // waits for `sync_lock` and the network
  update,  // the updater: a download may take minutes
};

class Tasks {
 public:
  // Starts a worker thread; throws std::system_error when the system refuses one.
  using StartThread = std::function<std::thread(std::function<void()>)>;

  // The most workers each lane runs at once; later tasks wait in its queue.
  static constexpr std::size_t kStoreWorkers = 4;
  static constexpr std::size_t kDialogWorkers = 4;
  static constexpr std::size_t kSyncWorkers = 2;
  static constexpr std::size_t kUpdateWorkers = 2;
  static constexpr std::size_t kMaxWorkers =
      kStoreWorkers + kDialogWorkers + kSyncWorkers + kUpdateWorkers;

  explicit Tasks(StartThread start_thread = start_std_thread);
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  // Waits for every task, queued or running, then stops the workers.
  ~Tasks();

  // Queues the task on its lane. Fails, without queueing, only when the lane has no worker
  // and the system refuses to start one.
  [[nodiscard]] Result<void> spawn(Lane lane, std::function<void()> task);
  // Returns once no task is queued or running.
  void wait_idle();

  static std::thread start_std_thread(std::function<void()> body);

 private:
  struct Pool {
    explicit Pool(std::size_t limit) : limit(limit) {}
    const std::size_t limit;
    std::deque<std::function<void()>> queue;
    std::size_t workers = 0;
    std::size_t waiting = 0;  // workers waiting for a task
    std::condition_variable ready;
  };

  void work(Pool& pool);

  StartThread start_thread_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t unfinished_ = 0;  // queued or running
  bool stopping_ = false;
  std::array<Pool, 4> pools_;
  std::vector<std::thread> threads_;
};

}  // namespace lanjian
