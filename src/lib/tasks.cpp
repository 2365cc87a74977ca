#include "lib/tasks.h"

#include <system_error>
#include <utility>

namespace lanjian {

Tasks::Tasks(StartThread start_thread)
    : start_thread_(std::move(start_thread)),
      pools_{Pool(kStoreWorkers), Pool(kDialogWorkers), Pool(kSyncWorkers), Pool(kUpdateWorkers)} {
  // Room for every worker up front: a thread started must never be lost to a failed append.
  threads_.reserve(kMaxWorkers);
}

Tasks::~Tasks() {
  wait_idle();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  for (Pool& pool : pools_) pool.ready.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::thread Tasks::start_std_thread(std::function<void()> body) {
  return std::thread(std::move(body));
}

Result<void> Tasks::spawn(Lane lane, std::function<void()> task) {
  Pool& pool = pools_[static_cast<std::size_t>(lane)];
  std::lock_guard lock(mutex_);
  pool.queue.push_back(std::move(task));
  ++unfinished_;
  // A new worker only when every waiting one already has a task to take.
  if (pool.queue.size() > pool.waiting && pool.workers < pool.limit) {
    try {
      threads_.push_back(start_thread_([this, &pool] { work(pool); }));
      ++pool.workers;
      return {};
    } catch (const std::system_error& refused) {
      // The lane's running workers will take the task in turn; with none, nobody would.
      if (pool.workers == 0) {
        pool.queue.pop_back();
        --unfinished_;
        return fail_system(ErrorCode::thread_refused, refused.code().value(), refused.what());
      }
    }
  }
  pool.ready.notify_one();
  return {};
}

void Tasks::work(Pool& pool) {
  std::unique_lock lock(mutex_);
  while (true) {
    ++pool.waiting;
    pool.ready.wait(lock, [&] { return stopping_ || !pool.queue.empty(); });
    --pool.waiting;
    if (pool.queue.empty()) return;
    std::function<void()> task = std::move(pool.queue.front());
    pool.queue.pop_front();
    lock.unlock();
    task();
    // Whatever the task captured goes before the count drops, so nothing it holds
    // outlives a wait_idle that has returned.
    task = nullptr;
    lock.lock();
    if (--unfinished_ == 0) idle_.notify_all();
  }
}

void Tasks::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return unfinished_ == 0; });
}

}  // namespace lanjian
