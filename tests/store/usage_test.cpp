/*
 * Tests per-owner prompt usage kept apart from the entries. record_use stamps the time, counts
 * uses and keeps the last filled variable values, set_pinned sets pins, and uses lists them. The
 * fixture reads an owner's uses and a row's raw data column, showing that uses and pins leave the
 * entry row, its pending mark and its revision untouched. Further cases check that leaving the
 * library drops usage, that owners stay separate, and that data_version moves only for another
 * connection's commit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "entries_fixture.h"
#include "failure_text.h"
#include "store/store.h"
#include "support/store_connection.h"

namespace lanjian::testing {
namespace {

class UsageTest : public EntryStoreTest {
 protected:
  // Fails the test on an error and returns an empty list, so the caller's size checks also report
  // it.
  std::vector<PromptUse> uses(std::string_view owner = kGuest) {
    auto found = store().uses(owner);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::vector<PromptUse>{};
  }
  // Reads the stored data column as raw text, so a test can compare it byte for byte before and
  // after.
  std::string row_data(std::string_view id) {
    auto statement = Statement::prepare(StoreConnection::of(store()),
                                        "SELECT data FROM entries WHERE owner='guest' AND id=?");
    statement->bind(1, id);
    EXPECT_TRUE(statement->step().value());
    return std::string(statement->text(0));
  }
};

TEST_F(UsageTest, EachUseIsStampedAndCountedAndTheLastFilledValuesAreKept) {
  seed("p1");
  ASSERT_TRUE(store().record_use(kGuest, "p1", R"({"name":"岚"})"));
  // The second use comes five seconds later, so the count reaches 2 and last_used_at is checked
  // against stamp() at the later time.
  clock_.advance(std::chrono::seconds(5));
  // A copy without variables keeps the values filled before.
  ASSERT_TRUE(store().record_use(kGuest, "p1", std::nullopt));

  const std::vector<PromptUse> found = uses();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, "p1");
  EXPECT_EQ(found[0].count, 2);
  EXPECT_EQ(found[0].last_used_at, stamp());
  EXPECT_EQ(found[0].values, R"({"name":"岚"})");
  EXPECT_FALSE(found[0].pinned);

  // A use that brings values replaces the ones kept.
  ASSERT_TRUE(store().record_use(kGuest, "p1", R"({"name":"笺"})"));
  EXPECT_EQ(uses()[0].values, R"({"name":"笺"})");
}

// The use lives beside the record: the row, its pending mark and its revision stay as the
// server last saw them, so nothing waits for sync after a copy.
TEST_F(UsageTest, RecordingAUseLeavesTheEntryAndItsPendingStateAlone) {
  Prompt synced = sample_prompt();
  synced.id = "synced";
  synced.created_at = synced.updated_at = "2025-01-02T00:00:00.000Z";
  // No operation id and revision kRevision store the prompt as already synced, so nothing is
  // pending at the start.
  ASSERT_TRUE(store().put(kGuest, synced, std::nullopt, kRevision));
  const std::string before = row_data("synced");

  ASSERT_TRUE(store().record_use(kGuest, "synced", std::nullopt));
  ASSERT_TRUE(store().set_pinned(kGuest, "synced", true));

  EXPECT_EQ(row_data("synced"), before);
  const Entry entry = stored("synced");
  EXPECT_FALSE(entry.operation_id);
  EXPECT_EQ(entry.base_revision, kRevision);
  // The prompt's own last_used_at stays empty, because the use is held only in the usage record.
  EXPECT_FALSE(entry.prompt.last_used_at);
  EXPECT_FALSE(store().has_pending(kGuest).value());
}

TEST_F(UsageTest, PinsAreKeptApartFromUseAndPerOwner) {
  seed("a");
  seed("b");
  Prompt theirs = sample_prompt();
  theirs.id = "a";
  // acct gets its own 'a', so the same id exists under two owners.
  ASSERT_TRUE(store().put("acct", theirs, std::nullopt, 0));
  ASSERT_TRUE(store().set_pinned(kGuest, "b", true));
  ASSERT_TRUE(store().record_use("acct", "a", std::nullopt));

  // The guest lists only b: pinned, never used (count 0, no stamp). acct's 'a' is used but not
  // pinned.
  const std::vector<PromptUse> guest = uses();
  ASSERT_EQ(guest.size(), 1u);
  EXPECT_EQ(guest[0].id, "b");
  EXPECT_TRUE(guest[0].pinned);
  EXPECT_EQ(guest[0].count, 0);
  EXPECT_FALSE(guest[0].last_used_at);
  ASSERT_EQ(uses("acct").size(), 1u);
  EXPECT_FALSE(uses("acct")[0].pinned);

  ASSERT_TRUE(store().set_pinned(kGuest, "b", false));
  EXPECT_FALSE(uses()[0].pinned);
}

// Moving to the trash, purging, and the purge of trash expiry all forget; a restore from the
// trash starts afresh. Rows of prompts that are gone some other way are not listed.
TEST_F(UsageTest, APromptLeavingTheLibraryForgetsItsUse) {
  // Each prompt gets a use and a pin first, so its usage row would remain unless a later step
  // removes it.
  for (const char* id : {"trashed", "purged", "expired", "kept", "vanished"}) {
    seed(id);
    ASSERT_TRUE(store().record_use(kGuest, id, std::nullopt));
    ASSERT_TRUE(store().set_pinned(kGuest, id, true));
  }
  ASSERT_TRUE(store().action(kGuest, "trashed", EntryAction::trash));
  ASSERT_TRUE(store().action(kGuest, "trashed", EntryAction::restore));
  ASSERT_TRUE(store().action(kGuest, "purged", EntryAction::purge));
  ASSERT_TRUE(store().action(kGuest, "expired", EntryAction::trash));
  // A use recorded while the prompt is in the trash must still be dropped when expiry purges it 30
  // days later.
  ASSERT_TRUE(store().record_use(kGuest, "expired", std::nullopt));
  clock_.advance(std::chrono::hours(24 * 30));
  ASSERT_TRUE(store().expire(kGuest));
  // Raw SQL removes the entry without going through any store action.
  testing::exec_raw(StoreConnection::of(store()), "DELETE FROM entries WHERE id='vanished'");

  const std::vector<PromptUse> left = uses();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "kept");
  EXPECT_EQ(stored("trashed").prompt.deleted_at, std::nullopt);
  // Counts the usage table directly, because uses alone cannot show whether rows were deleted or
  // only hidden.
  EXPECT_EQ(testing::query_integer(StoreConnection::of(store()),
                                   "SELECT count(*) FROM usage WHERE id IN "
                                   "('trashed','purged','expired')"),
            0);
}

// A commit through the store's own connection leaves data_version unchanged. A raw INSERT
// committed through a second connection to the same vault.sqlite3 changes it.
TEST_F(UsageTest, DataVersionMovesOnlyForAnotherConnectionsCommit) {
  seed("p1");
  const std::int64_t first = store().data_version().value();
  ASSERT_TRUE(store().record_use(kGuest, "p1", std::nullopt));
  EXPECT_EQ(store().data_version().value(), first);

  const Database other = open_raw(store().data_dir() / "vault.sqlite3");
  exec_raw(other.get(), "INSERT INTO meta(key,value) VALUES('from','elsewhere')");
  EXPECT_NE(store().data_version().value(), first);
}

}  // namespace
}  // namespace lanjian::testing
