// PostgreSQL's transactions run again for the state the database reported (a serialization
// failure, a deadlock, a key race), never for what a failure's text says.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "failure_text.h"
#include "storage_fixture.h"

namespace lanjian::testing {
namespace {

// One transaction body, and whether in_transaction should have run it more than once before giving
// up.
struct RetryCase {
  const char* name;
  std::function<Result<void>(server::PromptTransaction&)> work;
  bool tried_again;
};

// Instantiated for PostgreSQL alone.
class PostgresRetry : public StorageTest {};
INSTANTIATE_TEST_SUITE_P(Storages, PostgresRetry, ::testing::Values(StorageKind::postgresql),
                         storage_name);

TEST_P(PostgresRetry, ARetryFollowsTheReportedStateNotTheText) {
  // The text names the serialization-failure code, so a retry decided by reading messages would
  // wrongly fire here.
  const std::string lookalike = "SQLSTATE 40001: a failure of the work that only reads like one";
  const RetryCase cases[] = {
      {"a failure whose text names a serialization failure",
       [&](server::PromptTransaction&) -> Result<void> { return fail_text(lookalike); }, false},
      {"a key race the database reports (the same operation kept twice)",
       [](server::PromptTransaction& steps) -> Result<void> {
         TRY(steps.add_acknowledgement(kAlice, "o1", "p", "{}", 1));
         // Adding operation "o1" a second time collides on a key, and the database reports that
         // state, so the body must run again and end as storage busy.
         return steps.add_acknowledgement(kAlice, "o1", "p", "{}", 1);
       },
       true},
      {"a statement PostgreSQL refuses for another reason (a negative limit)",
       [](server::PromptTransaction& steps) -> Result<void> {
         TRY(steps.add_acknowledgement(kAlice, "o1", "p", "{}", 1));
         // PostgreSQL refuses a limit of -1; the failure is real but not a busy state, so the body
         // runs once.
         return steps.forget_older_acknowledgements(kAlice, "p", -1);
       },
       false},
  };
  for (const RetryCase& retry : cases) {
    SCOPED_TRACE(retry.name);
    int tries = 0;
    // tries counts runs of the body, so tries > 1 means the transaction was run again.
    const auto done = storage_->in_transaction([&](server::PromptTransaction& steps) {
      ++tries;
      return retry.work(steps);
    });
    ASSERT_FALSE(done);
    EXPECT_EQ(tries > 1, retry.tried_again) << tries << " tries: " << done.error();
    // storage_busy must be true exactly for the cases that were retried.
    EXPECT_EQ(server::storage_busy(done.error()), retry.tried_again) << done.error();
  }
  // Every case failed, so the acknowledgement each one added first must have been rolled back,
  // leaving the table empty.
  EXPECT_EQ(rows_in("operations"), 0) << "nothing of a failed transaction is kept";
}

}  // namespace
}  // namespace lanjian::testing
