/*
 * Checks Tasks, a pool that runs spawned closures on worker threads grouped by lane. wait_idle
 * must block until every task has finished, including tasks spawned by other tasks. Thread use
 * must stay within kMaxWorkers while each lane still gets its own workers, and a lane full of
 * blocked tasks must not delay any other lane. A thread factory that throws either fails the spawn
 * or leaves the task to a running worker, and the destructor runs queued work before it returns.
 * Most tests hold their tasks behind a LateGate, so a wait that returns early finds work still
 * unfinished.
 */
#include "lib/tasks.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "app_fixture.h"

namespace lanjian {
namespace {

using namespace std::chrono_literals;

// Opens a gate after a pause from its own thread, so a wait that returns too early sees the
// work still undone.
class LateGate {
 public:
  // promise_ is declared before future_, so it already exists when this initializer asks it for
  // its future; the shared_future lets every task keep a copy of the same gate.
  LateGate() : future_(promise_.get_future().share()) {}
  // Joining here stops the opener thread, which captures this, from touching promise_ after it is
  // destroyed.
  ~LateGate() {
    if (opener_.joinable()) opener_.join();
  }
  std::shared_future<void> gate() const { return future_; }
  // Call at most once: a second call would assign over a joinable thread, which terminates the
  // program.
  void open_soon() {
    opener_ = std::thread([this] {
      // The 50 ms pause gives a wait that does not block a chance to return while every gated task
      // is still waiting.
      std::this_thread::sleep_for(50ms);
      promise_.set_value();
    });
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_;
  std::thread opener_;
};

// Counts the process's threads by listing /proc/self/task, which has one entry per thread.
std::size_t thread_count() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Successive i land on successive lanes, so 24 tasks give six per lane and 2000 give 500.
constexpr Lane kLanes[] = {Lane::store, Lane::dialog, Lane::sync, Lane::update};

TEST(Tasks, WaitIdleReturnsAfterEveryTaskHasFinished) {
  Tasks tasks;
  LateGate gate;
  std::atomic<int> finished = 0;
  for (int i = 0; i < 24; ++i) {
    ASSERT_TRUE(tasks.spawn(kLanes[i % std::size(kLanes)], [&finished, gate = gate.gate()] {
      gate.wait();
      ++finished;
    }));
  }
  gate.open_soon();
  // If wait_idle returned once the queues were empty rather than once the work had ended, finished
  // would still be short of 24 here.
  tasks.wait_idle();
  EXPECT_EQ(finished.load(), 24);
}

TEST(Tasks, WaitIdleCountsTasksSpawnedByTasks) {
  Tasks tasks;
  LateGate gate;
  std::atomic<bool> inner_finished = false;
  ASSERT_TRUE(tasks.spawn(Lane::store, [&tasks, &inner_finished, gate = gate.gate()] {
    // The inner spawn happens while the outer task is still running, so wait_idle must already
    // count it; the outer task returns long before the gate opens.
    ASSERT_TRUE(tasks.spawn(Lane::store, [&inner_finished, gate] {
      gate.wait();
      inner_finished = true;
    }));
  }));
  gate.open_soon();
  tasks.wait_idle();
  EXPECT_TRUE(inner_finished.load());
}

TEST(Tasks, ThousandsOfOverlappingTasksRunOnABoundedSetOfThreads) {
  // A sanitizer's runtime starts a thread of its own with the program's first: counted before.
  std::thread([] {}).join();
  const std::size_t before = thread_count();
  Tasks tasks;
  std::atomic<std::size_t> peak = 0;
  std::atomic<int> finished = 0;
  for (int i = 0; i < 2000; ++i) {
    // Each task samples the thread count from a worker, so peak records the most threads alive at
    // once while the work overlaps.
    ASSERT_TRUE(tasks.spawn(kLanes[i % std::size(kLanes)], [&] {
      const std::size_t now = thread_count();
      std::size_t seen = peak.load();
      // On failure compare_exchange_weak reloads seen; the loop ends once peak already holds at
      // least now or the swap succeeds, so a smaller sample never lowers peak.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(50us);
      ++finished;
    }));
  }
  tasks.wait_idle();
  EXPECT_EQ(finished.load(), 2000);
  EXPECT_LE(peak.load(), before + Tasks::kMaxWorkers);
  // Each lane started its workers: the bound is not met by running everything on one.
  EXPECT_GT(peak.load(), before + 3);
}

TEST(Tasks, AFullLaneOfBlockedTasksHoldsUpNoOtherLane) {
  Tasks tasks;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  // Twice what each waiting lane runs at once: their queues are not empty either.
  const Lane waiting[] = {Lane::dialog, Lane::sync, Lane::update};
  for (std::size_t i = 0; i < 2 * Tasks::kMaxWorkers; ++i) {
    ASSERT_TRUE(tasks.spawn(waiting[i % std::size(waiting)], [released] { released.wait(); }));
  }
  std::promise<void> ran;
  ASSERT_TRUE(tasks.spawn(Lane::store, [&ran] { ran.set_value(); }));
  // Every worker of the other three lanes is blocked, yet the store task must still run; the 20 s
  // limit turns a hang into a failure.
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
  // Released before wait_idle, which would otherwise block forever on the blocked tasks.
  release.set_value();
  tasks.wait_idle();
}

TEST(Tasks, ARefusedThreadIsAnErrorWhenTheLaneHasNoWorker) {
  std::atomic<int> refusals = 1;
  Tasks tasks([&refusals](std::function<void()> body) {
    // refusals starts at 1: the first call sees 1, throws and leaves 0, and every later call sees
    // 0 or less and starts a real thread.
    if (refusals-- > 0) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(body));
  });
  bool ran = false;
  // The only start attempt throws and the lane has no worker yet, so the spawn fails.
  const auto refused = tasks.spawn(Lane::store, [&ran] { ran = true; });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(said(refused.error()).starts_with("无法启动任务：")) << refused.error();
  tasks.wait_idle();  // the refused task is not counted as pending
  EXPECT_FALSE(ran);

  // The next call starts a worker as usual.
  std::promise<void> next;
  ASSERT_TRUE(tasks.spawn(Lane::store, [&next] { next.set_value(); }));
  EXPECT_EQ(next.get_future().wait_for(20s), std::future_status::ready);
}

TEST(Tasks, ARefusedThreadLeavesTheTaskToTheLanesRunningWorker) {
  std::atomic<int> starts = 0;
  Tasks tasks([&starts](std::function<void()> body) {
    // Only the first call starts a thread; the gated task keeps that worker busy while the next
    // two spawns ask for more workers and are refused.
    if (starts++ > 0) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(body));
  });
  LateGate gate;
  std::atomic<int> finished = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(tasks.spawn(Lane::store, [&finished, gate = gate.gate()] {
      gate.wait();
      ++finished;
    }));
  }
  gate.open_soon();
  tasks.wait_idle();
  EXPECT_EQ(finished.load(), 3);
  // More than one start attempt shows the later spawns tried and were refused, yet all three tasks
  // ran on the single worker.
  EXPECT_GT(starts.load(), 1);
}

TEST(Tasks, WhatATaskCapturedIsReleasedWhenWaitIdleReturns) {
  Tasks tasks;
  auto held = std::make_shared<int>(1);
  ASSERT_TRUE(tasks.spawn(Lane::store, [held] {}));
  tasks.wait_idle();
  // A count of 1 shows the task's closure, with its copy of held, was destroyed before wait_idle
  // returned.
  EXPECT_EQ(held.use_count(), 1);
}

TEST(Tasks, DestructorWaitsForRunningAndQueuedTasks) {
  std::atomic<int> finished = 0;
  // Declared outside the block so the gate outlives Tasks, whose destructor blocks until the gate
  // opens.
  LateGate gate;
  {
    Tasks tasks;
    // Three times the lane's worker count leaves tasks queued, not only running, when the
    // destructor starts.
    for (std::size_t i = 0; i < 3 * Tasks::kSyncWorkers; ++i) {
      ASSERT_TRUE(tasks.spawn(Lane::sync, [&finished, gate = gate.gate()] {
        gate.wait();
        ++finished;
      }));
    }
    gate.open_soon();
  }
  EXPECT_EQ(finished.load(), static_cast<int>(3 * Tasks::kSyncWorkers));
}

// The vault's own calls: dialogs open for as long as the user likes never delay a snapshot.
class VaultLanes : public testing::AppFixture {};

TEST_F(VaultLanes, DialogsLeftOpenDoNotHoldUpASnapshot) {
  std::promise<void> close_dialogs;
  const std::shared_future<void> closed = close_dialogs.get_future().share();
  std::atomic<int> open_dialogs = 0;
  // The shell's dialog hook counts each open dialog and blocks its worker until close_dialogs is
  // set.
  shell.during_dialog = [&] {
    ++open_dialogs;
    closed.wait();
  };
  Tasks tasks;
  for (int i = 0; i < 2 * static_cast<int>(Tasks::kDialogWorkers); ++i) {
    // Odd i picks choose-backup and even i picks export, so both dialog actions fill the dialog
    // lane.
    const std::string_view action = i % 2 ? "choose-backup" : "export";
    ASSERT_TRUE(tasks.spawn(vault_lane(action), [this, action] {
      EXPECT_TRUE(call(action, R"({"ids":[],"format":"md"})"));
    }));
  }
  // Every dialog worker is taken before the snapshot is asked for.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Polls until kDialogWorkers dialogs are blocked, with the rest still queued, giving up at the
  // 20 s deadline.
  while (open_dialogs < static_cast<int>(Tasks::kDialogWorkers) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(open_dialogs.load(), static_cast<int>(Tasks::kDialogWorkers));
  std::promise<Result<std::string>> answered;
  // If vault_lane sent snapshot to the dialog lane, it would wait behind the queued dialog calls
  // and miss the 20 s limit.
  ASSERT_TRUE(tasks.spawn(vault_lane("snapshot"), [&] { answered.set_value(call("snapshot")); }));
  auto answer = answered.get_future();
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(answer.get());
  // Closing the dialogs before wait_idle lets the blocked and queued dialog tasks finish.
  close_dialogs.set_value();
  tasks.wait_idle();
}

}  // namespace
}  // namespace lanjian
