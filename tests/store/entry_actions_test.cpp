/*
 * Checks the store's four entry actions and its expiry of old trash. Each action case seeds a row
 * in one starting state, runs one call, and compares the stored entry with the expected prompt,
 * operation id and base revision. A refused call must report a fixed message and leave the row
 * exactly as seeded. The expiry tests seed rows with varied deletion times and check which ones
 * become tombstones. They also check that only the named owner is touched, and that a refused
 * purge ends the run while earlier purges stay.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "entries_fixture.h"
#include "failure_text.h"
#include "store/store.h"
#include "support/store_connection.h"

namespace lanjian {
namespace {

using namespace std::chrono;
using namespace testing;

// These are the messages expected from refused calls. They are compared with the text that said()
// takes from the returned error.
constexpr const char* kNoEntry = "找不到条目";
constexpr const char* kPurged = "条目已永久删除";
constexpr const char* kNotInTrash = "条目不在回收站";

class EntryActions : public EntryStoreTest {};

// ---- actions ----

enum class State { kLibrary, kTrash, kTombstone, kConflictInLibrary, kConflictInTrash };

// This is a fixed time that shape() gives to rows starting in the trash or as a tombstone. A
// successful trash or purge must overwrite it with the current stamp.
constexpr const char* kEarlier = "2025-02-01T00:00:00.000Z";

// Turns a freshly seeded prompt into the starting state. Trash states get a deletion time,
// conflict states get a conflict_of value, and kLibrary is left unchanged.
void shape(State state, Prompt& p) {
  if (state == State::kTrash || state == State::kConflictInTrash) p.deleted_at = kEarlier;
  if (state == State::kConflictInLibrary || state == State::kConflictInTrash) p.conflict_of = "o";
  // A tombstone keeps its id and times but loses its words, the same shape the purge effect below
  // produces.
  if (state == State::kTombstone) {
    p.title.clear();
    p.body.clear();
    p.tags.clear();
    p.deleted_at = p.purged_at = kEarlier;
  }
}

// All four actions, for tests that must try every one.
constexpr EntryAction kEveryAction[] = {EntryAction::trash, EntryAction::purge,
                                        EntryAction::restore, EntryAction::resolve};

// Names an action in trace output. The fallback after the switch is reached only for a value
// outside the four enumerators.
const char* name_of(EntryAction action) {
  switch (action) {
    case EntryAction::trash:
      return "trash";
    case EntryAction::purge:
      return "purge";
    case EntryAction::restore:
      return "restore";
    case EntryAction::resolve:
      return "resolve";
  }
  return "?";
}

TEST_F(EntryActions, EveryTransitionOfAnAction) {
  // Nothing advances the clock in this test, so every successful action is expected to stamp this
  // same value.
  const std::string now = stamp();
  // A purge has the same effect from any state: both deletion and purge times become now, and the
  // title, body and tags are emptied.
  const auto purged = [now](Prompt& p) {
    p.deleted_at = p.purged_at = now;
    p.title.clear();
    p.body.clear();
    p.tags.clear();
  };
  struct Case {
    State from;
    EntryAction action;
    const char* message;                  // nullptr when the action succeeds
    std::function<void(Prompt&)> effect;  // on success, besides updated_at
  };
  // Trashing an entry already in the trash succeeds and moves deleted_at to now. Restore needs the
  // trash. Resolve with no conflict succeeds and changes only updated_at. Every action on a
  // tombstone is refused with kPurged.
  const Case cases[] = {
      {State::kLibrary, EntryAction::trash, nullptr, [now](Prompt& p) { p.deleted_at = now; }},
      {State::kTrash, EntryAction::trash, nullptr, [now](Prompt& p) { p.deleted_at = now; }},
      {State::kConflictInLibrary, EntryAction::trash, nullptr,
       [now](Prompt& p) { p.deleted_at = now; }},
      {State::kTrash, EntryAction::restore, nullptr, [](Prompt& p) { p.deleted_at.reset(); }},
      {State::kConflictInTrash, EntryAction::restore, nullptr,
       [](Prompt& p) { p.deleted_at.reset(); }},
      {State::kLibrary, EntryAction::restore, kNotInTrash, nullptr},
      {State::kConflictInLibrary, EntryAction::restore, kNotInTrash, nullptr},
      {State::kLibrary, EntryAction::purge, nullptr, purged},
      {State::kTrash, EntryAction::purge, nullptr, purged},
      {State::kConflictInTrash, EntryAction::purge, nullptr, purged},
      {State::kConflictInLibrary, EntryAction::resolve, nullptr,
       [](Prompt& p) { p.conflict_of.reset(); }},
      {State::kConflictInTrash, EntryAction::resolve, nullptr,
       [](Prompt& p) { p.conflict_of.reset(); }},
      {State::kLibrary, EntryAction::resolve, nullptr, [](Prompt&) {}},
      {State::kTombstone, EntryAction::trash, kPurged, nullptr},
      {State::kTombstone, EntryAction::purge, kPurged, nullptr},
      {State::kTombstone, EntryAction::restore, kPurged, nullptr},
      {State::kTombstone, EntryAction::resolve, kPurged, nullptr},
  };
  // Gives each case its own id (e0, e1, ...), so rows from earlier cases never affect later ones.
  int n = 0;
  for (const auto& c : cases) {
    // The state is printed as its enumerator number; for example, kConflictInTrash shows as "purge
    // from state 4".
    SCOPED_TRACE(std::string(name_of(c.action)) + " from state " +
                 std::to_string(static_cast<int>(c.from)));
    const std::string id = "e" + std::to_string(n++);
    const Prompt before = seed(id, [&](Prompt& p) { shape(c.from, p); });

    const auto done = store().action(kGuest, id, c.action);
    const Entry after = stored(id);
    // A refused action must leave the row untouched, with the seeded prompt still carrying
    // kOldOperation and kBase.
    if (c.message) {
      ASSERT_FALSE(done);
      EXPECT_EQ(said(done.error()), c.message);
      EXPECT_EQ(after, (Entry{before, kOldOperation, kBase}));
      continue;
    }
    ASSERT_TRUE(done) << done.error();
    // Expected result is the seed with the case's effect applied and updated_at moved to now. Any
    // other changed field fails the comparison.
    Prompt expected = before;
    c.effect(expected);
    expected.updated_at = now;
    EXPECT_EQ(after.prompt, expected);
    // Success keeps base_revision at kBase but must replace the operation id with a fresh one in
    // UUID form.
    EXPECT_EQ(after.base_revision, kBase);
    ASSERT_TRUE(after.operation_id);
    EXPECT_TRUE(is_uuid(*after.operation_id)) << *after.operation_id;
  }
}

// Rows are found by owner and id together. A wrong id under kGuest and the right id under "acct"
// must both report kNoEntry for every action.
TEST_F(EntryActions, AnyActionOnAMissingIdFindsNothing) {
  seed("x");
  for (const EntryAction action : kEveryAction) {
    SCOPED_TRACE(name_of(action));
    const auto done = store().action(kGuest, "y", action);
    ASSERT_FALSE(done);
    EXPECT_EQ(said(done.error()), kNoEntry);
    const auto elsewhere = store().action("acct", "x", action);
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(said(elsewhere.error()), kNoEntry);
  }
}

// Each action gets its own operation id, while base_revision stays kBase across both. After the
// round trip the prompt equals the seed except for updated_at.
TEST_F(EntryActions, DeleteThenRestoreGivesTwoNewOperationsOnTheSameBase) {
  const Prompt before = seed("x");
  ASSERT_TRUE(store().action(kGuest, "x", EntryAction::trash));
  const Entry deleted = stored("x");
  // One millisecond later makes the restore's stamp differ from the trash's, so updated_at is
  // shown to come from the restore.
  clock_.advance(milliseconds(1));
  ASSERT_TRUE(store().action(kGuest, "x", EntryAction::restore));
  const Entry restored = stored("x");

  ASSERT_TRUE(deleted.operation_id && restored.operation_id);
  EXPECT_NE(*deleted.operation_id, kOldOperation);
  EXPECT_NE(*restored.operation_id, *deleted.operation_id);
  EXPECT_EQ(deleted.base_revision, kBase);
  EXPECT_EQ(restored.base_revision, kBase);
  Prompt expected = before;
  // stamp() now gives the advanced clock, which is the time of the restore.
  expected.updated_at = stamp();
  EXPECT_EQ(restored.prompt, expected);
}

// ---- expire ----

constexpr seconds kThirtyDays{2'592'000};

TEST_F(EntryActions, ExpirePurgesTrashOfThirtyDaysAndLeavesEverythingElse) {
  const TimePoint now = clock_.now();
  const auto deleted = [](std::string at) { return [at](Prompt& p) { p.deleted_at = at; }; };
  // A row deleted exactly thirty days ago is purged, so the boundary is inclusive.
  seed("exactly", deleted(format_timestamp(now - kThirtyDays)));
  seed("longer", deleted("2024-01-01T00:00:00Z"));
  seed("offset", deleted("2025-02-03T10:09:10.123+02:00"));  // now - 30 days, elsewhere
  // Rows one second and one millisecond short of thirty days stay, so the age comparison keeps
  // sub-second precision.
  seed("one-second-short", deleted(format_timestamp(now - kThirtyDays + seconds(1))));
  seed("fraction-short", deleted(format_timestamp(now - kThirtyDays + milliseconds(1))));
  // A future deletion time and unreadable text both stay in the trash instead of failing the whole
  // expiry.
  seed("future", deleted("2030-01-01T00:00:00.000Z"));
  seed("unreadable", deleted("last month"));
  seed("library");
  // A tombstone with an old purge time must not be purged again. It must compare equal to its
  // earlier row.
  seed("tombstone", [](Prompt& p) {
    p.title.clear();
    p.body.clear();
    p.tags.clear();
    p.deleted_at = p.purged_at = "2020-01-01T00:00:00.000Z";
  });
  // Every row is kept from before expiry, so rows that are not purged can be compared whole,
  // operation id included.
  const auto before = store().load_entries(kGuest).value();

  ASSERT_TRUE(store().expire(kGuest));

  const std::vector<std::string> purged_ids = {"exactly", "longer", "offset"};
  for (const Entry& old : before) {
    SCOPED_TRACE(old.prompt.id);
    const Entry now_stored = stored(old.prompt.id);
    const bool purged =
        std::find(purged_ids.begin(), purged_ids.end(), old.prompt.id) != purged_ids.end();
    if (!purged) {
      EXPECT_EQ(now_stored, old);
      continue;
    }
    Prompt expected = old.prompt;
    // Deletion, purge and update times all become now; the original deletion time is not kept.
    expected.deleted_at = expected.purged_at = expected.updated_at = stamp();
    expected.title.clear();
    expected.body.clear();
    expected.tags.clear();
    EXPECT_EQ(now_stored.prompt, expected);
    // Like a user's purge, expiry replaces kOldOperation and keeps kBase.
    EXPECT_NE(now_stored.operation_id, kOldOperation);
    EXPECT_EQ(now_stored.base_revision, kBase);
  }
}

// Years far from today are valid date-times too; they must not wrap around the range of
// the system clock's type.
TEST_F(EntryActions, ExpireReadsDatesFarFromToday) {
  // Year 1000, and year 0 with a half-second fraction, are long past thirty days. They must be
  // purged instead of wrapping into the future.
  seed("ancient", [](Prompt& p) { p.deleted_at = "1000-01-01T00:00:00Z"; });
  seed("year-zero", [](Prompt& p) { p.deleted_at = "0000-01-01T00:00:00.5Z"; });
  // Year 2500, and the last instant writable with a -23:59 offset, lie in the future and stay.
  seed("far-future", [](Prompt& p) { p.deleted_at = "2500-01-01T00:00:00Z"; });
  seed("last-year-written", [](Prompt& p) { p.deleted_at = "9999-12-31T23:59:59.999-23:59"; });
  ASSERT_TRUE(store().expire(kGuest));
  EXPECT_TRUE(stored("ancient").prompt.purged_at);
  EXPECT_TRUE(stored("year-zero").prompt.purged_at);
  EXPECT_FALSE(stored("far-future").prompt.purged_at);
  EXPECT_FALSE(stored("last-year-written").prompt.purged_at);
}

// A row put under "acct" with an old deletion time survives expiry of kGuest and is purged only by
// expiry of "acct".
TEST_F(EntryActions, ExpireWorksOnTheGivenPartitionOnly) {
  Prompt old = sample_prompt();
  old.id = "x";
  old.deleted_at = "2020-01-01T00:00:00.000Z";
  ASSERT_TRUE(store().put("acct", old, std::nullopt, 0));
  ASSERT_TRUE(store().expire(kGuest));
  EXPECT_FALSE(stored("x", "acct").prompt.purged_at);
  ASSERT_TRUE(store().expire("acct"));
  EXPECT_TRUE(stored("x", "acct").prompt.purged_at);
}

TEST_F(EntryActions, ExpireStopsAtAFailedPurgeAndKeepsThoseMade) {
  for (const char* id : {"a", "b", "c"}) {
    seed(id, [](Prompt& p) { p.deleted_at = "2020-01-01T00:00:00.000Z"; });
  }
  // The trigger aborts every update of row b. Its RAISE message is what the store is expected to
  // report as the error.
  exec_raw(StoreConnection::of(store()),
           "CREATE TRIGGER refuse_b BEFORE UPDATE ON entries WHEN old.id='b' "
           "BEGIN SELECT RAISE(ABORT,'refused by the test'); END;");
  const auto expired = store().expire(kGuest);
  // The purge of a survives b's failure, so expiry does not undo purges as a group. c stays, so
  // expiry stops at the failure instead of skipping b.
  ASSERT_FALSE(expired);
  EXPECT_EQ(said(expired.error()), "refused by the test");
  EXPECT_TRUE(stored("a").prompt.purged_at);
  EXPECT_FALSE(stored("b").prompt.purged_at);
  EXPECT_FALSE(stored("c").prompt.purged_at);
}

}  // namespace
}  // namespace lanjian
