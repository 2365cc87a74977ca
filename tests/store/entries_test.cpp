#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "store/store.h"
#include "store_fixture.h"

namespace lanjian {
namespace {

using namespace std::chrono;
using testing::exec_raw;
using testing::query_integer;
using testing::sample_prompt;

constexpr const char* kLimits = "标题、正文或标签不符合限制。正文最多 50,000 字，标签最多 20 个。";
constexpr const char* kTombstoneSave = "此条目已永久删除，请新建条目。";
constexpr const char* kNoEntry = "找不到条目";
constexpr const char* kPurged = "条目已永久删除";
constexpr const char* kNotInTrash = "条目不在回收站";
constexpr const char* kUnknown = "未知操作";

constexpr const char* kOldOperation = "op-old";
constexpr std::int64_t kBase = 5;
constexpr std::int64_t kRevision = 9;  // differs from kBase, so a mix-up of the two shows

bool is_uuid(const std::string& text) {
  static const std::regex form(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(text, form);
}

class Entries : public testing::StoreTest {
 protected:
  std::string stamp() const { return format_timestamp(clock_.now()); }

  Entry stored(std::string_view id, std::string_view owner = kGuest) {
    auto found = store().entry(owner, id);
    EXPECT_TRUE(found) << found.error();
    EXPECT_TRUE(found && *found) << "no row " << id;
    return found && *found ? **found : Entry{};
  }

  bool exists(std::string_view id, std::string_view owner = kGuest) {
    auto found = store().entry(owner, id);
    EXPECT_TRUE(found) << found.error();
    return found && *found;
  }

  // A stored prompt as the server once accepted it, with a change pending against it.
  Prompt seed(
      std::string id, std::function<void(Prompt&)> shape = [](Prompt&) {}) {
    Prompt p = sample_prompt();
    p.id = std::move(id);
    p.created_at = "2025-01-01T00:00:00.000Z";
    p.updated_at = "2025-01-02T00:00:00.000Z";
    p.last_used_at = "2025-01-03T00:00:00.000Z";
    p.revision = kRevision;
    shape(p);
    EXPECT_TRUE(store().put(kGuest, p, std::string(kOldOperation), kBase));
    return p;
  }
};

// ---- owner, put, entry, load_entries ----

TEST_F(Entries, OwnerIsGuestUntilOneIsStored) {
  EXPECT_EQ(store().owner().value(), "guest");
  ASSERT_TRUE(store().set("owner", "acct-1"));
  EXPECT_EQ(store().owner().value(), "acct-1");
}

TEST_F(Entries, PutWritesTheCompactTextAndReplacesTheRow) {
  Prompt p = seed("x");
  auto data = Statement::prepare(
      store().connection(), "SELECT data,operation_id,base_revision FROM entries WHERE id='x'");
  ASSERT_TRUE(data->step().value());
  EXPECT_EQ(data->text(0), prompt_text(p));

  p.title = "changed";
  ASSERT_TRUE(store().put(kGuest, p, std::nullopt, -2));
  const Entry entry = stored("x");
  EXPECT_EQ(entry.prompt, p);
  EXPECT_FALSE(entry.operation_id);
  EXPECT_EQ(entry.base_revision, -2);
  EXPECT_EQ(query_integer(store().connection(), "SELECT count(*) FROM entries"), 1);
}

TEST_F(Entries, EntryOfAnUnknownIdIsNothing) {
  seed("x");
  const auto found = store().entry(kGuest, "y");
  ASSERT_TRUE(found) << found.error();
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
  EXPECT_EQ(store().load_entries(kGuest, false)->size(), 1u);
}

TEST_F(Entries, LoadReadsThePartitionInByteOrderOfId) {
  for (const char* id : {"b", "岚", "a", "B", "aa"}) seed(id);
  Prompt other = sample_prompt();
  other.id = "0";
  ASSERT_TRUE(store().put("acct", other, std::nullopt, 0));

  const auto entries = store().load_entries(kGuest, false);
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> ids;
  for (const Entry& e : *entries) ids.push_back(e.prompt.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "aa", "b", "岚"}));
  EXPECT_EQ(entries->front().operation_id, kOldOperation);
  EXPECT_EQ(entries->front().base_revision, kBase);
}

TEST_F(Entries, PendingOnlyGivesTheFiveSmallestPendingIds) {
  for (const char* id : {"g", "c", "a", "f", "e", "b"}) seed(id);
  Prompt confirmed = sample_prompt();
  confirmed.id = "0";
  ASSERT_TRUE(store().put(kGuest, confirmed, std::nullopt, 1));
  Prompt elsewhere = sample_prompt();
  elsewhere.id = "1";
  ASSERT_TRUE(store().put("acct", elsewhere, "op", 0));

  const auto pending = store().load_entries(kGuest, true);
  ASSERT_TRUE(pending) << pending.error();
  std::vector<std::string> ids;
  for (const Entry& e : *pending) {
    ids.push_back(e.prompt.id);
    EXPECT_TRUE(e.operation_id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "e", "f"}));
}

TEST_F(Entries, RowWithUnreadableDataFailsEveryReadOfItsPartition) {
  seed("a");
  seed("c");
  exec_raw(store().connection(),
           "INSERT INTO entries VALUES('guest','b','{\"id\":\"b\"}',NULL,0);"
           "INSERT INTO entries VALUES('acct','z','not json',NULL,0);");
  const char* expected = "missing field `title` at line 1 column 10";
  const auto all = store().load_entries(kGuest, false);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), expected);
  const auto one = store().entry(kGuest, "b");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), expected);
  const auto action = store().action(kGuest, "b", "delete");
  ASSERT_FALSE(action);
  EXPECT_EQ(action.error(), expected);
  const auto expired = store().expire(kGuest);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), expected);

  const auto other = store().load_entries("acct", false);
  ASSERT_FALSE(other);
  EXPECT_FALSE(other.error().empty());
  EXPECT_TRUE(store().entry(kGuest, "a").has_value());
}

// ---- save ----

TEST_F(Entries, SaveOfANewPromptGivesItAnIdAndTimes) {
  const auto saved = store().save(kGuest, sample_prompt());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(is_uuid(saved->id)) << saved->id;
  EXPECT_EQ(saved->created_at, stamp());
  EXPECT_EQ(saved->updated_at, stamp());
  EXPECT_EQ(saved->revision, 0);

  const auto entries = store().load_entries(kGuest, false);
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
  EXPECT_EQ(saved->revision, 0);
  EXPECT_EQ(stored("from-elsewhere").base_revision, 0);
}

TEST_F(Entries, SaveOfAnExistingEntryWithoutCreationTimeStampsIt) {
  Prompt p = seed("x");
  p.created_at.clear();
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
  const auto saved = store().save(kGuest, p);
  ASSERT_TRUE(saved) << saved.error();
  Prompt expected = p;
  expected.updated_at = stamp();
  EXPECT_EQ(*saved, expected);
  EXPECT_EQ(stored("x").prompt, expected);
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
    const auto before = store().load_entries(kGuest, false).value();
    Prompt p = sample_prompt();
    p.id = c.id;
    c.change(p);
    const auto saved = store().save(kGuest, p);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.message);
    EXPECT_EQ(store().load_entries(kGuest, false).value(), before);
  }
}

// ---- actions ----

enum class State { kLibrary, kTrash, kTombstone, kConflictInLibrary, kConflictInTrash };

constexpr const char* kEarlier = "2025-02-01T00:00:00.000Z";

void shape(State state, Prompt& p) {
  if (state == State::kTrash || state == State::kConflictInTrash) p.deleted_at = kEarlier;
  if (state == State::kConflictInLibrary || state == State::kConflictInTrash) p.conflict_of = "o";
  if (state == State::kTombstone) {
    p.title.clear();
    p.body.clear();
    p.tags.clear();
    p.deleted_at = p.purged_at = kEarlier;
  }
}

TEST_F(Entries, EveryTransitionOfAnAction) {
  const std::string now = stamp();
  const auto purged = [now](Prompt& p) {
    p.deleted_at = p.purged_at = now;
    p.title.clear();
    p.body.clear();
    p.tags.clear();
  };
  struct Case {
    State from;
    const char* action;
    const char* message;                  // nullptr when the action succeeds
    std::function<void(Prompt&)> effect;  // on success, besides updated_at
  };
  const Case cases[] = {
      {State::kLibrary, "delete", nullptr, [now](Prompt& p) { p.deleted_at = now; }},
      {State::kTrash, "delete", nullptr, [now](Prompt& p) { p.deleted_at = now; }},
      {State::kConflictInLibrary, "delete", nullptr, [now](Prompt& p) { p.deleted_at = now; }},
      {State::kTrash, "restore", nullptr, [](Prompt& p) { p.deleted_at.reset(); }},
      {State::kConflictInTrash, "restore", nullptr, [](Prompt& p) { p.deleted_at.reset(); }},
      {State::kLibrary, "restore", kNotInTrash, nullptr},
      {State::kConflictInLibrary, "restore", kNotInTrash, nullptr},
      {State::kLibrary, "purge", nullptr, purged},
      {State::kTrash, "purge", nullptr, purged},
      {State::kConflictInTrash, "purge", nullptr, purged},
      {State::kConflictInLibrary, "resolve", nullptr, [](Prompt& p) { p.conflict_of.reset(); }},
      {State::kConflictInTrash, "resolve", nullptr, [](Prompt& p) { p.conflict_of.reset(); }},
      {State::kLibrary, "resolve", nullptr, [](Prompt&) {}},
      {State::kLibrary, "archive", kUnknown, nullptr},
      {State::kTrash, "", kUnknown, nullptr},
      {State::kLibrary, "Delete", kUnknown, nullptr},
      {State::kTombstone, "delete", kPurged, nullptr},
      {State::kTombstone, "purge", kPurged, nullptr},
      {State::kTombstone, "restore", kPurged, nullptr},
      {State::kTombstone, "resolve", kPurged, nullptr},
      {State::kTombstone, "archive", kPurged, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " from state " + std::to_string(static_cast<int>(c.from)));
    const std::string id = "e" + std::to_string(n++);
    const Prompt before = seed(id, [&](Prompt& p) { shape(c.from, p); });

    const auto done = store().action(kGuest, id, c.action);
    const Entry after = stored(id);
    if (c.message) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), c.message);
      EXPECT_EQ(after, (Entry{before, kOldOperation, kBase}));
      continue;
    }
    ASSERT_TRUE(done) << done.error();
    Prompt expected = before;
    c.effect(expected);
    expected.updated_at = now;
    EXPECT_EQ(after.prompt, expected);
    EXPECT_EQ(after.base_revision, kBase);
    ASSERT_TRUE(after.operation_id);
    EXPECT_TRUE(is_uuid(*after.operation_id)) << *after.operation_id;
  }
}

TEST_F(Entries, AnyActionOnAMissingIdFindsNothing) {
  seed("x");
  for (const char* name : {"delete", "purge", "restore", "resolve", "archive"}) {
    SCOPED_TRACE(name);
    const auto done = store().action(kGuest, "y", name);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), kNoEntry);
    const auto elsewhere = store().action("acct", "x", name);
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error(), kNoEntry);
  }
}

TEST_F(Entries, DeleteThenRestoreGivesTwoNewOperationsOnTheSameBase) {
  const Prompt before = seed("x");
  ASSERT_TRUE(store().action(kGuest, "x", "delete"));
  const Entry deleted = stored("x");
  clock_.advance(milliseconds(1));
  ASSERT_TRUE(store().action(kGuest, "x", "restore"));
  const Entry restored = stored("x");

  ASSERT_TRUE(deleted.operation_id && restored.operation_id);
  EXPECT_NE(*deleted.operation_id, kOldOperation);
  EXPECT_NE(*restored.operation_id, *deleted.operation_id);
  EXPECT_EQ(deleted.base_revision, kBase);
  EXPECT_EQ(restored.base_revision, kBase);
  Prompt expected = before;
  expected.updated_at = stamp();
  EXPECT_EQ(restored.prompt, expected);
}

// ---- expire ----

constexpr seconds kThirtyDays{2'592'000};

TEST_F(Entries, ExpirePurgesTrashOfThirtyDaysAndLeavesEverythingElse) {
  const TimePoint now = clock_.now();
  const auto deleted = [](std::string at) { return [at](Prompt& p) { p.deleted_at = at; }; };
  seed("exactly", deleted(format_timestamp(now - kThirtyDays)));
  seed("longer", deleted("2024-01-01T00:00:00Z"));
  seed("offset", deleted("2025-02-03T10:09:10.123+02:00"));  // now - 30 days, elsewhere
  seed("one-second-short", deleted(format_timestamp(now - kThirtyDays + seconds(1))));
  seed("fraction-short", deleted(format_timestamp(now - kThirtyDays + milliseconds(1))));
  seed("future", deleted("2030-01-01T00:00:00.000Z"));
  seed("unreadable", deleted("last month"));
  seed("library");
  seed("tombstone", [](Prompt& p) {
    p.title.clear();
    p.body.clear();
    p.tags.clear();
    p.deleted_at = p.purged_at = "2020-01-01T00:00:00.000Z";
  });
  const auto before = store().load_entries(kGuest, false).value();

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
    expected.deleted_at = expected.purged_at = expected.updated_at = stamp();
    expected.title.clear();
    expected.body.clear();
    expected.tags.clear();
    EXPECT_EQ(now_stored.prompt, expected);
    EXPECT_NE(now_stored.operation_id, kOldOperation);
    EXPECT_EQ(now_stored.base_revision, kBase);
  }
}

// Years far from today are valid date-times too; they must not wrap around the range of
// the system clock's type.
TEST_F(Entries, ExpireReadsDatesFarFromToday) {
  seed("ancient", [](Prompt& p) { p.deleted_at = "1000-01-01T00:00:00Z"; });
  seed("year-zero", [](Prompt& p) { p.deleted_at = "0000-01-01T00:00:00.5Z"; });
  seed("far-future", [](Prompt& p) { p.deleted_at = "2500-01-01T00:00:00Z"; });
  seed("last-year-written", [](Prompt& p) { p.deleted_at = "9999-12-31T23:59:59.999-23:59"; });
  ASSERT_TRUE(store().expire(kGuest));
  EXPECT_TRUE(stored("ancient").prompt.purged_at);
  EXPECT_TRUE(stored("year-zero").prompt.purged_at);
  EXPECT_FALSE(stored("far-future").prompt.purged_at);
  EXPECT_FALSE(stored("last-year-written").prompt.purged_at);
}

TEST_F(Entries, ExpireWorksOnTheGivenPartitionOnly) {
  Prompt old = sample_prompt();
  old.id = "x";
  old.deleted_at = "2020-01-01T00:00:00.000Z";
  ASSERT_TRUE(store().put("acct", old, std::nullopt, 0));
  ASSERT_TRUE(store().expire(kGuest));
  EXPECT_FALSE(stored("x", "acct").prompt.purged_at);
  ASSERT_TRUE(store().expire("acct"));
  EXPECT_TRUE(stored("x", "acct").prompt.purged_at);
}

TEST_F(Entries, ExpireStopsAtAFailedPurgeAndKeepsThoseMade) {
  for (const char* id : {"a", "b", "c"}) {
    seed(id, [](Prompt& p) { p.deleted_at = "2020-01-01T00:00:00.000Z"; });
  }
  exec_raw(store().connection(),
           "CREATE TRIGGER refuse_b BEFORE UPDATE ON entries WHEN old.id='b' "
           "BEGIN SELECT RAISE(ABORT,'refused by the test'); END;");
  const auto expired = store().expire(kGuest);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), "refused by the test");
  EXPECT_TRUE(stored("a").prompt.purged_at);
  EXPECT_FALSE(stored("b").prompt.purged_at);
  EXPECT_FALSE(stored("c").prompt.purged_at);
}

}  // namespace
}  // namespace lanjian
