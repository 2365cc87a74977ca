/*
 * Checks the store's history of a prompt's words. It covers when a write keeps the previous title,
 * body and tags, and the order and owner scope in which history() returns them. It also covers how
 * many versions are retained, how restore_version uses and refuses them, and how versions follow
 * the prompt through purge, removal, a failed write and a merge. The helpers read versions or just
 * their bodies, make a save one minute after the last with edit(), and count every row of
 * prompt_versions directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "entries_fixture.h"
#include "failure_text.h"
#include "store/store.h"
#include "support/store_connection.h"

namespace lanjian::testing {
namespace {

using ::testing::ElementsAre;

class HistoryTest : public EntryStoreTest {
 protected:
  std::vector<PromptVersion> versions(std::string_view id, std::string_view owner = kGuest) {
    auto found = store().history(owner, id);
    EXPECT_TRUE(found) << found.error();
    // A failed read is recorded as a test failure and gives an empty list.
    return found ? *found : std::vector<PromptVersion>{};
  }
  std::vector<std::string> bodies(std::string_view id, std::string_view owner = kGuest) {
    std::vector<std::string> found;
    for (const PromptVersion& version : versions(id, owner)) found.push_back(version.prompt.body);
    return found;
  }
  // A save of the stored prompt with `change` made to it, one minute after the last.
  Prompt edit(std::string_view id, const std::function<void(Prompt&)>& change) {
    // Moving the clock a minute before each save gives every version a distinct time, which
    // restore_version later uses to pick one.
    clock_.advance(std::chrono::minutes(1));
    Prompt next = stored(id).prompt;
    change(next);
    auto saved = store().save(kGuest, next);
    EXPECT_TRUE(saved) << saved.error();
    // A failed save records the failure and returns an empty Prompt.
    return saved ? *saved : Prompt{};
  }
  std::int64_t version_rows() {
    // Counts versions of every owner and prompt, reading the table without going through
    // history().
    return query_integer(StoreConnection::of(store()), "SELECT count(*) FROM prompt_versions");
  }
};

// Whatever writes the entry, a change of the words keeps what they were, and nothing else does.
TEST_F(HistoryTest, AWriteKeepsTheWordsItReplacesOnlyWhenTheWordsChange) {
  struct Case {
    const char* name;
    std::function<void(Store&, Prompt)> write;  // given the prompt as seeded
    bool kept;
  };
  const std::vector<Case> cases = {
      {"a save of a new title",
       [](Store& s, Prompt p) {
         p.title = "Another";
         ASSERT_TRUE(s.save(kGuest, p));
       },
       true},
      {"a save of a new body",
       [](Store& s, Prompt p) {
         p.body = "换一种说法";
         ASSERT_TRUE(s.save(kGuest, p));
       },
       true},
      {"a save of other tags",
       [](Store& s, Prompt p) {
         p.tags = {"social"};
         ASSERT_TRUE(s.save(kGuest, p));
       },
       true},
      {"a pulled wording of the service",
       [](Store& s, Prompt p) {
         p.body = "edited on another device";
         // The service's copy carries a new revision with a changed body, so it replaces words
         // just like a local save.
         p.revision = kRevision + 1;
         ASSERT_TRUE(s.put(kGuest, p, std::nullopt, p.revision));
       },
       true},
      {"a save of the same words", [](Store& s, Prompt p) { ASSERT_TRUE(s.save(kGuest, p)); },
       false},
      {"an acknowledgement of the same words",
       [](Store& s, Prompt p) {
         // A new revision with the same words is not a change of words, so nothing is kept.
         p.revision = kRevision + 1;
         ASSERT_TRUE(s.put(kGuest, p, std::nullopt, p.revision));
       },
       false},
      {"a move to the trash and back",
       [](Store& s, Prompt p) {
         // Trash and restore change only deleted_at, which is not part of the words.
         ASSERT_TRUE(s.action(kGuest, p.id, EntryAction::trash));
         ASSERT_TRUE(s.action(kGuest, p.id, EntryAction::restore));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Prompt seeded = seed(c.name);
    // A minute later, so the kept version's time (the seeded updated_at) differs from the time of
    // the write.
    clock_.advance(std::chrono::minutes(1));
    c.write(store(), seeded);
    const std::vector<PromptVersion> kept = versions(c.name);
    if (!c.kept) {
      EXPECT_TRUE(kept.empty());
      continue;
    }
    ASSERT_EQ(kept.size(), 1u);
    // The version is dated by the replaced words' updated_at, not by the write that replaced them.
    EXPECT_EQ(kept[0].at, seeded.updated_at);
    EXPECT_EQ(kept[0].prompt.title, seeded.title);
    EXPECT_EQ(kept[0].prompt.body, seeded.body);
    EXPECT_EQ(kept[0].prompt.tags, seeded.tags);
  }
}

TEST_F(HistoryTest, VersionsComeNewestFirstAndAreTheOwnersAlone) {
  seed("p", [](Prompt& p) { p.body = "one"; });
  edit("p", [](Prompt& p) { p.body = "two"; });
  edit("p", [](Prompt& p) { p.body = "three"; });
  edit("p", [](Prompt& p) { p.body = "four"; });
  // Four bodies give three versions: the current "four" is not one, and the newest replaced
  // wording comes first.
  EXPECT_THAT(bodies("p"), ElementsAre("three", "two", "one"));
  // Another owner asking for the same id sees none of its versions.
  EXPECT_TRUE(versions("p", "someone else").empty());
}

TEST_F(HistoryTest, PurgeAndRemovalForgetThePromptsVersions) {
  for (const char* id : {"purged", "removed", "kept"}) {
    seed(id);
    edit(id, [](Prompt& p) { p.body = "later"; });
  }
  ASSERT_TRUE(store().action(kGuest, "purged", EntryAction::purge));
  ASSERT_TRUE(store().remove_entry(kGuest, "removed"));
  EXPECT_TRUE(versions("purged").empty());
  EXPECT_TRUE(versions("removed").empty());
  EXPECT_EQ(versions("kept").size(), 1u);

  // After clearing the owner, no versions of any prompt remain.
  ASSERT_TRUE(store().clear_owner(kGuest));
  EXPECT_EQ(version_rows(), 0);
}

// The newest hundred stay whatever their age, and everything younger than a year stays
// whatever their number: whichever rule keeps more.
TEST_F(HistoryTest, APromptKeepsItsNewestHundredOrItsLastYearWhicheverIsMore) {
  struct Case {
    const char* name;
    std::chrono::hours between_saves;
    std::size_t kept;
  };
  // Daily saves span 150 days, well within a year, so all 150 stay. Five-day gaps span 750 days,
  // so the year rule alone would keep only about 73; the hundred rule keeps more and wins.
  const std::vector<Case> cases = {
      {"150 versions within a year", std::chrono::hours(24), 150},
      {"150 versions over two years", std::chrono::hours(24 * 5), 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seed(c.name, [](Prompt& p) { p.body = "0"; });
    // 150 saves after the seed keep versions "0" to "149", while "150" stays the current body.
    for (int i = 1; i <= 150; ++i) {
      clock_.advance(c.between_saves);
      Prompt next = stored(c.name).prompt;
      next.body = std::to_string(i);
      ASSERT_TRUE(store().save(kGuest, next));
    }
    const std::vector<std::string> kept = bodies(c.name);
    ASSERT_EQ(kept.size(), c.kept);
    EXPECT_EQ(kept.front(), "149");
    // The oldest kept body is 150 minus the kept count: "0" when 150 stay, "50" when 100 stay.
    EXPECT_EQ(kept.back(), std::to_string(150 - c.kept));
  }
}

TEST_F(HistoryTest, RestoringAVersionSavesItsWordsAndKeepsTheOnesItReplaces) {
  const Prompt first = seed("p", [](Prompt& p) {
    p.title = "初稿";
    p.body = "第一版";
    p.tags = {"draft"};
  });
  edit("p", [](Prompt& p) {
    p.title = "定稿";
    p.body = "第二版";
    p.tags = {"final"};
  });
  // The prompt is in the trash when restored, and restore_version must leave deleted_at as it is.
  ASSERT_TRUE(store().action(kGuest, "p", EntryAction::trash));
  clock_.advance(std::chrono::minutes(1));

  // A version is chosen by the time it carries, here the seed's updated_at.
  const auto restored = store().restore_version(kGuest, "p", first.updated_at);
  ASSERT_TRUE(restored) << restored.error();
  const Entry now = stored("p");
  EXPECT_EQ(now.prompt.title, "初稿");
  EXPECT_EQ(now.prompt.body, "第一版");
  EXPECT_EQ(now.prompt.tags, std::vector<std::string>{"draft"});
  EXPECT_EQ(now.prompt.updated_at, stamp());
  EXPECT_TRUE(now.prompt.deleted_at) << "where the prompt stands is not a wording";
  EXPECT_TRUE(now.operation_id && is_uuid(*now.operation_id)) << "a save waits for the sync";
  // The restore replaced the second wording, so that wording is kept too, ahead of the first.
  EXPECT_THAT(bodies("p"), ElementsAre("第二版", "第一版"));
}

TEST_F(HistoryTest, ARestoreThatCannotBeDoneSaysWhyAndChangesNothing) {
  const Prompt seeded = seed("p");
  edit("p", [](Prompt& p) { p.body = "later"; });
  seed("gone");
  ASSERT_TRUE(store().action(kGuest, "gone", EntryAction::purge));
  const Entry before = stored("p");

  struct Case {
    const char* id;
    std::string at;
    const char* said;
  };
  // An unknown time, an unknown id and a purged id are each refused with a different message.
  const std::vector<Case> cases = {
      {"p", "2020-01-01T00:00:00.000Z", "找不到此版本"},
      {"nobody", seeded.updated_at, "找不到条目"},
      {"gone", seeded.updated_at, "条目已永久删除"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto refused = store().restore_version(kGuest, c.id, c.at);
    ASSERT_FALSE(refused);
    EXPECT_EQ(said(refused.error()), c.said);
  }
  // After all three refusals the entry and its single version are unchanged.
  EXPECT_EQ(stored("p"), before);
  EXPECT_EQ(versions("p").size(), 1u);
}

// The version and the write it belongs to are one: a write refused by the database keeps
// no version of it.
TEST_F(HistoryTest, AFailedWriteKeepsNoVersion) {
  seed("p");
  // A temporary trigger aborts every update of the entries table.
  exec_raw(StoreConnection::of(store()),
           "CREATE TEMP TRIGGER refuse BEFORE UPDATE ON main.entries BEGIN SELECT "
           "RAISE(ABORT,'disk said no'); END;");
  Prompt next = stored("p").prompt;
  next.body = "never stored";
  ASSERT_FALSE(store().save(kGuest, next));
  // The refused save left no version row behind, and the stored body is still the seeded one.
  EXPECT_EQ(version_rows(), 0);
  EXPECT_EQ(stored("p").prompt.body, sample_prompt().body);
}

// A guest's prompts merged into an account keep their history under their new ids.
TEST_F(HistoryTest, AMergeCarriesEachPromptsHistoryToItsNewId) {
  seed("g", [](Prompt& p) { p.body = "guest's first"; });
  edit("g", [](Prompt& p) { p.body = "guest's second"; });
  // The guest's prompt is added to "account", where it gets a new id.
  ASSERT_TRUE(store().add_as_new("account", {stored("g").prompt}, kGuest));
  const std::vector<Entry> moved = store().load_entries("account").value();
  ASSERT_EQ(moved.size(), 1u);
  // Only the first body was a replaced wording. It is found under the new id, and the table still
  // holds just one row.
  EXPECT_THAT(bodies(moved[0].prompt.id, "account"), ElementsAre("guest's first"));
  EXPECT_EQ(version_rows(), 1);
}

}  // namespace
}  // namespace lanjian::testing
