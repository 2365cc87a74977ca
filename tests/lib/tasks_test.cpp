#include "lib/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace lanjian {
namespace {

using namespace std::chrono_literals;

// Opens a gate after a pause from its own thread, so a wait that returns too early sees the
// work still undone.
class LateGate {
 public:
  LateGate() : future_(promise_.get_future().share()) {}
  ~LateGate() {
    if (opener_.joinable()) opener_.join();
  }
  std::shared_future<void> gate() const { return future_; }
  void open_soon() {
    opener_ = std::thread([this] {
      std::this_thread::sleep_for(50ms);
      promise_.set_value();
    });
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_;
  std::thread opener_;
};

TEST(Tasks, WaitIdleReturnsAfterEveryTaskHasFinished) {
  Tasks tasks;
  LateGate gate;
  std::atomic<int> finished = 0;
  for (int i = 0; i < 8; ++i) {
    tasks.spawn([&finished, gate = gate.gate()] {
      gate.wait();
      ++finished;
    });
  }
  gate.open_soon();
  tasks.wait_idle();
  EXPECT_EQ(finished.load(), 8);
}

TEST(Tasks, WaitIdleCountsTasksSpawnedByTasks) {
  Tasks tasks;
  LateGate gate;
  std::atomic<bool> inner_finished = false;
  tasks.spawn([&tasks, &inner_finished, gate = gate.gate()] {
    tasks.spawn([&inner_finished, gate] {
      gate.wait();
      inner_finished = true;
    });
  });
  gate.open_soon();
  tasks.wait_idle();
  EXPECT_TRUE(inner_finished.load());
}

TEST(Tasks, ABlockedTaskDoesNotHoldUpAnother) {
  Tasks tasks;
  std::promise<void> second_ran;
  std::promise<bool> first_saw_second;
  tasks.spawn([&] {
    // Waits for a task spawned after it: only possible when each task has its own thread.
    first_saw_second.set_value(second_ran.get_future().wait_for(10s) == std::future_status::ready);
  });
  tasks.spawn([&] { second_ran.set_value(); });
  EXPECT_TRUE(first_saw_second.get_future().get());
  tasks.wait_idle();
}

TEST(Tasks, WhatATaskCapturedIsReleasedWhenWaitIdleReturns) {
  Tasks tasks;
  auto held = std::make_shared<int>(1);
  tasks.spawn([held] {});
  tasks.wait_idle();
  EXPECT_EQ(held.use_count(), 1);
}

TEST(Tasks, DestructorWaitsForRunningTasks) {
  std::atomic<bool> finished = false;
  LateGate gate;
  {
    Tasks tasks;
    tasks.spawn([&finished, gate = gate.gate()] {
      gate.wait();
      finished = true;
    });
    gate.open_soon();
  }
  EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace lanjian
