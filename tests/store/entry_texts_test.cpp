/*
 * Checks that the texts the store keeps for each owner, one JSON text per entry id from
 * entry_texts(), always match what a full load gives when each entry is written afresh with
 * write_entry_sorted. kept() and fresh() turn both sides into lists of id and text, so they
 * compare directly. Rows are written through every store call, a second Store, a raw SQLite
 * connection and a rolled-back write, and then the two lists are compared. The last test checks
 * that a mark set with note_backed_up is cleared by later writes, including another connection's.
 */
#include "store/entry_texts.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "entries_fixture.h"
#include "support/store_connection.h"

namespace lanjian {
namespace {

using namespace testing;

// Gives the tests two readers of the same rows: the texts the store keeps, and texts written
// afresh from a full load.
class EntryTextsTest : public EntryStoreTest {
 protected:
  // The kept texts, id and text in order.
  std::vector<std::pair<std::string, std::string>> kept(std::string_view owner) {
    // A failed read is recorded as a test failure and yields an empty list, so the comparisons
    // still run.
    const auto texts = store().entry_texts(owner);
    EXPECT_TRUE(texts) << texts.error();
    std::vector<std::pair<std::string, std::string>> out;
    if (!texts) return out;
    for (const auto& [id, text] : (*texts)->by_id) out.emplace_back(id, text.json);
    return out;
  }

  // The same, written afresh from a full load.
  std::vector<std::pair<std::string, std::string>> fresh(std::string_view owner) {
    const auto entries = store().load_entries(owner);
    EXPECT_TRUE(entries) << entries.error();
    std::vector<std::pair<std::string, std::string>> out;
    if (!entries) return out;
    for (const Entry& entry : *entries) {
      std::string text;
      // Each entry is written by write_entry_sorted into its own string, the form the kept texts
      // must match.
      JsonWriter writer(text);
      write_entry_sorted(writer, entry);
      out.emplace_back(entry.prompt.id, text);
    }
    return out;
  }
};

// Every way the store writes rows, each followed by the kept texts compared
// with a fresh load: only the rows written are read again, and the result is
// the same as reading all.
TEST_F(EntryTextsTest, EveryWriteOfTheStoreIsSeenByTheNextRead) {
  seed("a");
  seed("b");
  // c starts in the trash with a 2024 deletion time.
  seed("c", [](Prompt& p) { p.deleted_at = "2024-01-01T00:00:00.000Z"; });
  ASSERT_EQ(kept(kGuest).size(), 3u);
  // "acct" starts with no rows, so its lists are empty until the merge step.
  ASSERT_EQ(kept("acct").size(), 0u);

  struct Step {
    const char* name;
    std::function<void()> write;
  };
  // The steps run in order and build on each other: b is trashed before the service's copy edits
  // it, and a is edited before it is removed.
  const Step steps[] = {
      {"a person's save",
       [&] {
         Prompt p = stored("a").prompt;
         p.title = "edited";
         ASSERT_TRUE(store().save(kGuest, p));
       }},
      {"a new prompt", [&] { ASSERT_TRUE(store().save(kGuest, sample_prompt())); }},
      {"an action", [&] { ASSERT_TRUE(store().action(kGuest, "b", EntryAction::trash)); }},
      {"expiry", [&] { ASSERT_TRUE(store().expire(kGuest).value()); }},
      {"the service's copy",
       [&] {
         Prompt p = stored("b").prompt;
         p.body = "from the service";
         ASSERT_TRUE(store().put(kGuest, p, std::nullopt, 12));
       }},
      {"a removed row", [&] { ASSERT_TRUE(store().remove_entry(kGuest, "a")); }},
      {"prompts added as new, their owner emptied",
       [&] {
         // Two prompts go to "acct" and, as the step's name says, kGuest is emptied in the same
         // call, so both owners change at once.
         ASSERT_TRUE(store().add_as_new("acct", {sample_prompt(), sample_prompt()}, kGuest));
       }},
      {"a cleared owner", [&] { ASSERT_TRUE(store().clear_owner("acct")); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.write();
    // Both owners are compared after every step, which catches a write that updates one owner's
    // texts but misses the other's.
    EXPECT_EQ(kept(kGuest), fresh(kGuest));
    EXPECT_EQ(kept("acct"), fresh("acct"));
  }
}

TEST_F(EntryTextsTest, AWriteThatRolledBackLeavesTheTextsAsTheDatabaseIs) {
  seed("a");
  ASSERT_EQ(kept("acct").size(), 0u);
  ASSERT_EQ(kept(kGuest).size(), 1u);
  // Any insert into "acct" is aborted once it already has one row, so the second of the two
  // prompts fails after the first was inserted.
  exec_raw(StoreConnection::of(store()),
           "CREATE TRIGGER refuse BEFORE INSERT ON entries WHEN (SELECT count(*) "
           "FROM entries "
           "WHERE owner='acct') >= 1 BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  ASSERT_FALSE(store().add_as_new("acct", {sample_prompt(), sample_prompt()}, kGuest));
  // The call rolled back, so the kept texts for "acct" must not show the first prompt either.
  EXPECT_EQ(kept("acct"), fresh("acct"));
  EXPECT_EQ(kept(kGuest), fresh(kGuest));
  // The guest's single row is still there, so the failed call emptied nothing.
  EXPECT_EQ(kept(kGuest).size(), 1u);
}

// Another process's store is another connection: its commits change
// `data_version`.
TEST_F(EntryTextsTest, AWriteFromAnotherConnectionIsSeenByTheNextRead) {
  seed("a");
  ASSERT_EQ(kept(kGuest).size(), 1u);
  // A second Store on the same data directory writes through its own connection.
  auto other = Store::open(dir_.path() / "data", clock_.clock());
  ASSERT_TRUE(other) << other.error();

  Prompt edited = stored("a").prompt;
  edited.title = "edited elsewhere";
  ASSERT_TRUE(other->put(kGuest, edited, std::nullopt, 3));
  ASSERT_TRUE(other->save(kGuest, sample_prompt()));
  const auto after = kept(kGuest);
  EXPECT_EQ(after, fresh(kGuest));
  ASSERT_EQ(after.size(), 2u);
  const auto a = std::find_if(after.begin(), after.end(),
                              [](const auto& entry) { return entry.first == "a"; });
  ASSERT_NE(a, after.end());
  // a's kept text must hold the title written by the other store, not the older one.
  EXPECT_NE(a->second.find("edited elsewhere"), std::string::npos);
}

// Rows as another writer left them (a newer version, a hand, an older escaper) read as the
// full reader reads them, and what a row says of its deletion still expires it.
TEST_F(EntryTextsTest, RowsInAnotherWritersFormReadAsTheFullReaderReadsThem) {
  seed("plain");
  constexpr std::string_view kRest =
      R"("created_at":"2025-01-01T00:00:00.000Z","updated_at":"2025-01-02T00:00:00.000Z",)"
      R"("last_used_at":null,)";
  // The forms tested are an extra nested member, spaces with escaped characters and missing
  // fields, an id containing a quote, and a deletion time written with an escape.
  const std::string rows[][2] = {
      {"newer", std::string(R"({"id":"newer","title":"t","body":"b","tags":[],)") +
                    std::string(kRest) +
                    R"("deleted_at":null,"purged_at":null,"conflict_of":null,"revision":1,)"
                    R"("color":{"z":1,"a":[true,null]}})"},
      {"spaced", std::string(R"({ "id": "spaced", "title": "\u5cb3\/\u000a", "body": "b",)") +
                     R"( "tags": ["x"], "revision": 2, "updated_at": "2025-01-02T00:00:00.000Z",)"
                     R"( "created_at": "2025-01-01T00:00:00.000Z" })"},
      {"a\"b", std::string(R"({"id":"a\"b","title":"t","body":"b","tags":[],)") +
                   std::string(kRest) +
                   R"("deleted_at":null,"purged_at":null,"conflict_of":null,"revision":3})"},
      {"trashed", std::string(R"({"id":"trashed","title":"t","body":"b","tags":[],)") +
                      std::string(kRest) +
                      R"("deleted_at":"2024-01-01T00:00:00.000\u005a","purged_at":null,)"
                      R"("conflict_of":null,"revision":4})"},
  };
  {
    // Another connection: the store sees its commit as any other process's.
    Database other = open_raw(dir_.path() / "data" / std::string(kDatabaseName));
    // The rows go in through plain SQL with operation id 'op' and base revision 2, without passing
    // through the store's writer.
    auto insert = Statement::prepare(
        other.get(),
        "INSERT INTO entries(owner,id,data,operation_id,base_revision) VALUES(?,?,?,'op',2)");
    ASSERT_TRUE(insert) << insert.error();
    for (const auto& [id, data] : rows) {
      // reset() lets the one prepared statement be run again for each row.
      insert->reset();
      insert->bind(1, kGuest).bind(2, id).bind(3, data);
      ASSERT_TRUE(insert->run()) << data;
    }
  }
  const auto read = kept(kGuest);
  EXPECT_EQ(read, fresh(kGuest));
  // Four inserted rows plus the seeded one.
  EXPECT_EQ(read.size(), 5U);

  // The escaped deletion time must still read as a date, so expiry purges the trashed row and the
  // texts stay in step.
  ASSERT_TRUE(store().expire(kGuest).value());
  EXPECT_TRUE(stored("trashed").prompt.purged_at);
  EXPECT_EQ(kept(kGuest), fresh(kGuest));
}

TEST_F(EntryTextsTest, ABackupCheckIsRememberedUntilTheEntriesChange) {
  seed("a");
  // Reads the texts first, so there is a kept set to mark.
  ASSERT_TRUE(store().entry_texts(kGuest));
  store().note_backed_up(kGuest, true);
  EXPECT_TRUE(store().entry_texts(kGuest).value()->backed_up);

  // An action on the owner's rows must clear the mark.
  ASSERT_TRUE(store().action(kGuest, "a", EntryAction::trash));
  EXPECT_FALSE(store().entry_texts(kGuest).value()->backed_up);

  store().note_backed_up(kGuest, true);
  // A save through a second Store also clears the mark, and the next read of the first store sees
  // this.
  auto other = Store::open(dir_.path() / "data", clock_.clock());
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(other->save(kGuest, sample_prompt()));
  EXPECT_FALSE(store().entry_texts(kGuest).value()->backed_up);
}

}  // namespace
}  // namespace lanjian
