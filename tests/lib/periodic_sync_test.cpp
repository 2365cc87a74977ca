#include "lib/periodic_sync.h"

#include <gtest/gtest.h>

#include <optional>

#include "account_fixture.h"

namespace lanjian::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(AccountTest, PeriodicSyncRunsAtOnceThenAfterEachPause) {
  sign_in();
  const std::uint64_t tickets = core.state->snapshot_ticket;
  {
    PeriodicSync periodic(*core.app, 10ms);
    ASSERT_TRUE(service.wait_for_requests(3));
  }
  for (const Seen& request : service.requests()) EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(status(), "synced");
  // Nobody reads a snapshot after a periodic run: none is built (a large library's is
  // hundreds of megabytes).
  EXPECT_EQ(core.state->snapshot_ticket, tickets);
}

TEST_F(AccountTest, PeriodicSyncStopsDuringItsPauseAndWaitsForARunningRun) {
  sign_in();
  {
    // The pause is long; stopping must not wait for it.
    PeriodicSync periodic(*core.app, std::chrono::hours(1));
    ASSERT_TRUE(service.wait_for_requests(1));
  }
  EXPECT_EQ(service.requests().size(), 1u);

  service.queue(kPullRoute, Reply{200, {}, R"({"changes":[],"protocol":2})", {}, true});
  std::optional<PeriodicSync> periodic;
  periodic.emplace(*core.app, std::chrono::hours(1));
  ASSERT_TRUE(service.wait_for_requests(2));
  std::thread release([&] {
    std::this_thread::sleep_for(50ms);
    service.release();
  });
  periodic.reset();
  // The run in progress finished before the task stopped.
  EXPECT_EQ(status(), "synced");
  release.join();
}

TEST_F(AccountTest, PeriodicSyncForTheGuestMakesNoRequest) {
  ASSERT_TRUE(set_status(*core.state, "等待同步"));
  {
    PeriodicSync periodic(*core.app, 1ms);
    for (int i = 0; i < 1000 && status() != "local"; ++i) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(status(), "local");
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace lanjian::testing
