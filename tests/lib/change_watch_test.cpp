/*
 * Checks that a ChangeWatch polling the fixture's application announces each write made through
 * another database connection with exactly one event, ignores the process's own writes, and stops
 * at once when destroyed. The watch emits from its own thread, so the tests watch the fake shell's
 * locked event count.
 */
#include "lib/change_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_fixture.h"

namespace lanjian::testing {
namespace {

using namespace std::chrono_literals;

class ChangeWatchTest : public AppFixture {
 protected:
  // Waits up to `limit` for the count of emitted events to reach `count`.
  bool events_reach(std::size_t count, std::chrono::milliseconds limit) {
    // Polls every 5ms; the check after the loop catches an event emitted during the final sleep.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (shell.event_count() >= count) return true;
      std::this_thread::sleep_for(5ms);
    }
    return shell.event_count() >= count;
  }

  void write_from_another_connection(const char* sql) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "data" / "vault.sqlite3").c_str(), &other), SQLITE_OK);
    // A separate connection makes the write foreign to the application; the 5000ms busy timeout
    // lets it wait out a lock the application holds.
    sqlite3_busy_timeout(other, 5000);
    EXPECT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
  }
};

TEST_F(ChangeWatchTest, AnotherProcessesWriteIsAnnouncedOncePerChange) {
  ChangeWatch watch(*app, 10ms);
  write_from_another_connection("INSERT INTO meta(key,value) VALUES('a','1')");
  ASSERT_TRUE(events_reach(1, 1s));
  // Fifty milliseconds is five 10ms intervals, room for a repeated announcement of the same write
  // to appear.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(shell.event_count(), 1u);

  // Quiet while nothing changes, and the process's own writes are its actions' business.
  add_prompt("guest", "own write");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(shell.event_count(), 1u);

  write_from_another_connection("INSERT INTO meta(key,value) VALUES('b','2')");
  EXPECT_TRUE(events_reach(2, 1s));
}

TEST_F(ChangeWatchTest, StopsAtOnceDuringALongInterval) {
  const auto started = std::chrono::steady_clock::now();
  { ChangeWatch watch(*app, std::chrono::hours(1)); }
  // Destruction must interrupt the one-hour wait rather than sit it out, and no event was emitted
  // on the way.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(shell.event_count(), 0u);
}

}  // namespace
}  // namespace lanjian::testing
