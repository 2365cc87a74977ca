/*
 * Tests of the store's entry rows: put, entry and load_entries partitioned by owner, pending
 * batches, and save, which assigns ids and times and enforces the limits. The EntryStoreTest
 * fixture's seed puts a prompt pending under kOldOperation against base kBase, stored reads a row
 * back, and stamp gives the fixture clock's time in stored form. Some tests reach straight into
 * the entries table through StoreConnection to read raw text or insert rows the store would not
 * write.
 */
#include <gtest/gtest.h>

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

// Refusal texts that save returns, compared in full.
constexpr const char* kLimits = "标题、正文或标签不符合限制。正文最多 50,000 字，标签最多 20 个。";
constexpr const char* kTombstoneSave = "此条目已永久删除，请新建条目。";

class Entries : public EntryStoreTest {};

// ---- owner, put, entry, load_entries ----

TEST_F(Entries, OwnerIsGuestUntilOneIsStored) {
  // owner() answers "guest" until the "owner" meta key is set.
  EXPECT_EQ(store().owner().value(), "guest");
  ASSERT_TRUE(store().set_meta("owner", "acct-1"));
  EXPECT_EQ(store().owner().value(), "acct-1");
}

TEST_F(Entries, PutWritesTheCompactTextAndReplacesTheRow) {
  Prompt p = seed("x");
  auto data =
      Statement::prepare(StoreConnection::of(store()),
                         "SELECT data,operation_id,base_revision FROM entries WHERE id='x'");
  // The data column holds exactly prompt_text(p).
  ASSERT_TRUE(data->step().value());
  EXPECT_EQ(data->text(0), prompt_text(p));

  p.title = "changed";
  // A put with no operation id stores the row as acknowledged. The base revision -2 is stored as
  // given.
  ASSERT_TRUE(store().put(kGuest, p, std::nullopt, -2));
  const Entry entry = stored("x");
  EXPECT_EQ(entry.prompt, p);
  EXPECT_FALSE(entry.operation_id);
  EXPECT_EQ(entry.base_revision, -2);
  // Still one row, so a put of an existing id replaces the row.
  EXPECT_EQ(query_integer(StoreConnection::of(store()), "SELECT count(*) FROM entries"), 1);
}

TEST_F(Entries, EntryOfAnUnknownIdIsNothing) {
  seed("x");
  const auto found = store().entry(kGuest, "y");
  ASSERT_TRUE(found) << found.error();
  // An unknown id is a success holding no entry, not an error. The same id under another owner is
  // also nothing.
  EXPECT_FALSE(*found);
  EXPECT_FALSE(store().entry("acct", "x").value());
}

TEST_F(Entries, SameIdInTwoPartitionsIsTwoRows) {
  Prompt guest = sample_prompt();
  guest.id = "shared";
  Prompt account = guest;
  account.title = "account copy";
  ASSERT_TRUE(store().put(kGuest, guest, std::nullopt, 0));
  ASSERT_TRUE(store().put("acct", account, "op", 3));
  EXPECT_EQ(stored("shared").prompt.title, guest.title);
  EXPECT_EQ(stored("shared", "acct").prompt.title, "account copy");
  EXPECT_EQ(stored("shared", "acct").base_revision, 3);
  // Each owner is a partition, so the guest load sees only its own row.
  EXPECT_EQ(store().load_entries(kGuest)->size(), 1u);
}

TEST_F(Entries, LoadReadsThePartitionInByteOrderOfId) {
  for (const char* id : {"b", "岚", "a", "B", "aa"}) seed(id);
  Prompt other = sample_prompt();
  other.id = "0";
  ASSERT_TRUE(store().put("acct", other, std::nullopt, 0));

  const auto entries = store().load_entries(kGuest);
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> ids;
  for (const Entry& e : *entries) ids.push_back(e.prompt.id);
  // Byte order of UTF-8: "B" (0x42) sorts before "a" (0x61), "aa" before "b", and "岚" last because
  // its lead byte 0xE5 is above ASCII. The acct row "0" is not included.
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "aa", "b", "岚"}));
  EXPECT_EQ(entries->front().operation_id, kOldOperation);
  EXPECT_EQ(entries->front().base_revision, kBase);
}

TEST_F(Entries, APendingBatchGivesTheSmallestPendingIdsUpToItsLimit) {
  for (const char* id : {"g", "c", "a", "f", "e", "b"}) seed(id);
  Prompt confirmed = sample_prompt();
  confirmed.id = "0";
  ASSERT_TRUE(store().put(kGuest, confirmed, std::nullopt, 1));
  Prompt elsewhere = sample_prompt();
  elsewhere.id = "1";
  ASSERT_TRUE(store().put("acct", elsewhere, "op", 0));

  // Six guest rows are pending. "0" has no operation id and "1" belongs to acct, so neither is
  // eligible. A limit of 5 leaves out "g".
  const auto pending = store().pending_batch(kGuest, 5);
  ASSERT_TRUE(pending) << pending.error();
  std::vector<std::string> ids;
  for (const Entry& e : *pending) {
    ids.push_back(e.prompt.id);
    EXPECT_TRUE(e.operation_id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "e", "f"}));
  EXPECT_EQ(store().pending_batch(kGuest, 2).value().size(), 2u);
  EXPECT_EQ(store().pending_batch(kGuest, 10).value().size(), 6u);
}

TEST_F(Entries, HasPendingLooksOnlyAtTheOwnersUnacknowledgedRows) {
  Prompt confirmed = sample_prompt();
  confirmed.id = "c";
  ASSERT_TRUE(store().put(kGuest, confirmed, std::nullopt, 1));
  Prompt elsewhere = sample_prompt();
  elsewhere.id = "e";
  ASSERT_TRUE(store().put("acct", elsewhere, "op", 0));
  // Only rows carrying an operation id count, and only within the given owner.
  EXPECT_FALSE(store().has_pending(kGuest).value());
  EXPECT_TRUE(store().has_pending("acct").value());
  seed("p");
  EXPECT_TRUE(store().has_pending(kGuest).value());
}

TEST_F(Entries, RowWithUnreadableDataFailsEveryReadOfItsPartition) {
  seed("a");
  seed("c");
  exec_raw(StoreConnection::of(store()),
           "INSERT INTO entries VALUES('guest','b','{\"id\":\"b\"}',NULL,0);"
           "INSERT INTO entries VALUES('acct','z','not json',NULL,0);");
  // Column 10 is the closing brace of the ten-character text {"id":"b"}.
  const char* expected = "missing field `title` at line 1 column 10";
  const auto all = store().load_entries(kGuest);
  ASSERT_FALSE(all);
  EXPECT_EQ(said(all.error()), expected);
  const auto one = store().entry(kGuest, "b");
  ASSERT_FALSE(one);
  EXPECT_EQ(said(one.error()), expected);
  const auto action = store().action(kGuest, "b", EntryAction::trash);
  ASSERT_FALSE(action);
  EXPECT_EQ(said(action.error()), expected);
  const auto expired = store().expire(kGuest);
  ASSERT_FALSE(expired);
  EXPECT_EQ(said(expired.error()), expected);

  const auto other = store().load_entries("acct");
  ASSERT_FALSE(other);
  EXPECT_FALSE(said(other.error()).empty());
  // has_value checks only the Result. Reading row "a" alone does not touch the bad row.
  EXPECT_TRUE(store().entry(kGuest, "a").has_value());
}

// ---- save ----

TEST_F(Entries, SaveOfANewPromptGivesItAnIdAndTimes) {
  const auto saved = store().save(kGuest, sample_prompt());
  ASSERT_TRUE(saved) << saved.error();
  // A new prompt gets a version-4 UUID as its id, and its operation id is a separate fresh UUID.
  EXPECT_TRUE(is_uuid(saved->id)) << saved->id;
  EXPECT_EQ(saved->created_at, stamp());
  EXPECT_EQ(saved->updated_at, stamp());
  EXPECT_EQ(saved->revision, 0);

  const auto entries = store().load_entries(kGuest);
  ASSERT_EQ(entries->size(), 1u);
  const Entry& entry = entries->front();
  EXPECT_EQ(entry.prompt, *saved);
  ASSERT_TRUE(entry.operation_id);
  EXPECT_TRUE(is_uuid(*entry.operation_id)) << *entry.operation_id;
  EXPECT_EQ(entry.base_revision, 0);
}

TEST_F(Entries, SavingAgainKeepsCreationAndTheRevisionTheEditorStartedFrom) {
  const Prompt first = store().save(kGuest, sample_prompt()).value();
  const std::string first_operation = *stored(first.id).operation_id;

  clock_.advance(seconds(90));
  Prompt edited = first;
  edited.title = "Edited";
  edited.revision = 7;
  // The revision the editor sent (7) is both kept in the prompt and stored as the base revision.
  // Each save gets a new operation id.
  const auto saved = store().save(kGuest, edited);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->id, first.id);
  EXPECT_EQ(saved->created_at, first.created_at);
  EXPECT_EQ(saved->updated_at, stamp());
  EXPECT_GT(saved->updated_at, first.updated_at);
  EXPECT_EQ(saved->revision, 7);

  const Entry entry = stored(first.id);
  EXPECT_EQ(entry.prompt, *saved);
  EXPECT_EQ(entry.base_revision, 7);
  ASSERT_TRUE(entry.operation_id);
  EXPECT_NE(*entry.operation_id, first_operation);
  EXPECT_TRUE(is_uuid(*entry.operation_id));
}

TEST_F(Entries, SaveOfAnUnknownIdKeepsItWithRevisionZero) {
  Prompt p = sample_prompt();
  p.id = "from-elsewhere";
  p.created_at = "2020-01-01T00:00:00.000Z";
  p.revision = 9;
  const auto saved = store().save(kGuest, p);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->id, "from-elsewhere");
  EXPECT_EQ(saved->created_at, "2020-01-01T00:00:00.000Z");
  // An id the store does not know is kept, but its revision restarts at 0, as does the base.
  // created_at is taken as brought.
  EXPECT_EQ(saved->revision, 0);
  EXPECT_EQ(stored("from-elsewhere").base_revision, 0);
}

TEST_F(Entries, SaveOfAnExistingEntryWithoutCreationTimeStampsIt) {
  Prompt p = seed("x");
  p.created_at.clear();
  // An empty created_at on an existing row takes the current time, not the stored creation time.
  const auto saved = store().save(kGuest, p);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->created_at, stamp());
  EXPECT_EQ(stored("x").prompt.created_at, stamp());
}

TEST_F(Entries, SaveStoresTheOtherFieldsAsBrought) {
  Prompt p = seed("x");
  p.title = "  spaced  ";
  p.body = "\n body \n";
  p.tags = {"z", "", "z", "a"};
  p.deleted_at = "whenever";
  p.conflict_of = "y";
  p.last_used_at.reset();
  // No trimming, no removal of empty or duplicate tags, and the trash, conflict and last-used
  // fields are stored as sent. Only updated_at changes.
  const auto saved = store().save(kGuest, p);
  ASSERT_TRUE(saved) << saved.error();
  Prompt expected = p;
  expected.updated_at = stamp();
  EXPECT_EQ(*saved, expected);
  EXPECT_EQ(stored("x").prompt, expected);
}

// The page sends the fields it knows; a member a newer version wrote (pulled from the service)
// must outlive every edit made here, and only a purge drops it with the words.
TEST_F(Entries, ANewerVersionsMemberOutlivesEditsButNotAPurge) {
  const std::vector<UnknownMember> newer{{"style", R"({"colour":"青"})"}};
  seed("x", [&](Prompt& p) { p.unknown = newer; });

  Prompt edited = stored("x").prompt;
  // The edit arrives with no unknown members, yet the stored ones survive the save, the trash and
  // the restore. A purge then empties them.
  edited.unknown.clear();
  edited.title = "改过的标题";
  ASSERT_TRUE(store().save(kGuest, edited));
  EXPECT_EQ(stored("x").prompt.unknown, newer) << "save";
  for (const EntryAction action : {EntryAction::trash, EntryAction::restore}) {
    ASSERT_TRUE(store().action(kGuest, "x", action));
    EXPECT_EQ(stored("x").prompt.unknown, newer) << static_cast<int>(action);
  }
  EXPECT_EQ(stored("x").prompt.title, "改过的标题");

  ASSERT_TRUE(store().action(kGuest, "x", EntryAction::purge));
  EXPECT_TRUE(stored("x").prompt.unknown.empty());
}

TEST_F(Entries, SaveRefusals) {
  seed("live");
  seed("gone", [](Prompt& p) {
    p.title.clear();
    p.body.clear();
    p.tags.clear();
    p.deleted_at = p.purged_at = "2025-01-04T00:00:00.000Z";
  });
  struct Case {
    const char* name;
    std::string id;
    std::function<void(Prompt&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"blank body on a new prompt", "", [](Prompt& p) { p.body = "\u3000 "; }, kLimits},
      {"too many tags on a live entry", "live", [](Prompt& p) { p.tags.assign(21, "t"); }, kLimits},
      {"invalid prompt on a tombstone names the limits", "gone",
       [](Prompt& p) { p.title = std::string(201, 't'); }, kLimits},
      {"valid prompt on a tombstone", "gone", [](Prompt&) {}, kTombstoneSave},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = store().load_entries(kGuest).value();
    Prompt p = sample_prompt();
    p.id = c.id;
    c.change(p);
    const auto saved = store().save(kGuest, p);
    ASSERT_FALSE(saved);
    EXPECT_EQ(said(saved.error()), c.message);
    // A refusal leaves every row of the partition exactly as before.
    EXPECT_EQ(store().load_entries(kGuest).value(), before);
  }
}

}  // namespace
}  // namespace lanjian
