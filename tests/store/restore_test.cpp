/*
 * Tests Store::restore, which merges a list of prompts into one owner's library without changing
 * the rows already there. A prompt whose content matches the existing entry of the same id is
 * skipped. Every other prompt is added under a fresh random id as a pending change, and
 * conflict_of names the existing id when there is one. restore takes one backup first, then checks
 * every prompt and inserts all rows together. A bad prompt or a failed insert leaves the library
 * unchanged, but the backup stays.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <set>

#include "backup_fixture.h"
#include "failure_text.h"
#include "records/records.h"
#include "support/store_connection.h"

namespace lanjian {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::prompt;

// Accepts only the lowercase canonical form of a version 4 UUID: the version digit is 4 and the
// variant digit is 8, 9, a or b.
bool is_uuid_v4(const std::string& text) {
  static const std::regex form(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(text, form);
}

class RestoreTest : public testing::LibraryTest {
 protected:
  // Three guest rows: a live one, one in the trash and a purged tombstone. The clock then moves an
  // hour, so the updated_at expected on additions differs from the setup's.
  void SetUp() override {
    LibraryTest::SetUp();
    put(prompt("a-1", "title", "body", {"x", "y"}));
    Prompt trashed = prompt("t-1", "in the trash", "old");
    trashed.deleted_at = "2026-02-01T00:00:00.000Z";
    put(trashed);
    Prompt tombstone = prompt("p-1", "", "");
    tombstone.deleted_at = tombstone.purged_at = "2026-02-02T00:00:00.000Z";
    put(tombstone);
    time_ += 1h;
  }

  std::vector<Entry> entries(std::string_view owner = "guest") {
    auto loaded = store().load_entries(owner);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : std::vector<Entry>{};
  }

  // The rows restore created: everything except the three ids written by SetUp.
  std::vector<Entry> added_since_setup() {
    std::vector<Entry> added;
    for (Entry& entry : entries()) {
      const std::string& id = entry.prompt.id;
      if (id != "a-1" && id != "t-1" && id != "p-1") added.push_back(std::move(entry));
    }
    return added;
  }

  // Counts the entries in the guest's backup folder. Each restore attempt that gets as far as its
  // backup adds one, and the count is 0 before the folder exists.
  std::size_t backup_folders() {
    const fs::path folder = dir_.path() / "data" / "backups" / "guest";
    if (!fs::exists(folder)) return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }
};

TEST_F(RestoreTest, MergesWithoutOverwritingAndMarksEveryAdditionPending) {
  Prompt same = prompt("a-1", "title", "body", {"x", "y"});
  same.created_at = "2020-01-01T00:00:00.000Z";
  same.updated_at = "2020-01-02T00:00:00.000Z";
  same.last_used_at = "2020-01-03T00:00:00.000Z";
  same.revision = 42;
  Prompt reordered = prompt("a-1", "title", "body", {"y", "x"});
  Prompt fresh = prompt("n-1", "new", "fresh body", {"a, b", "line\nbreak"});
  fresh.conflict_of = "elsewhere";
  fresh.deleted_at = "2026-02-20T00:00:00.000Z";
  fresh.revision = 9;
  Prompt out_of_trash = prompt("t-1", "in the trash", "old");
  Prompt purged = prompt("q-1", "gone", "x");
  purged.purged_at = "2026-02-02T00:00:00.000Z";
  Prompt over_tombstone = prompt("p-1", "", "revived");

  // Four of the six prompts are added. same matches a-1 even though its dates and revision differ,
  // so those fields are not content. reordered differs only in tag order, which is content.
  // out_of_trash differs from t-1 only in trash state. over_tombstone lands on a purged id. fresh
  // has no match. purged is not added.
  auto count =
      store().restore("guest", {same, reordered, fresh, out_of_trash, purged, over_tombstone});
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 4);

  // What was there stays as it was.
  const std::vector<Entry> all = entries();
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(backup_folders(), 1u);

  const std::vector<Entry> added = added_since_setup();
  // Keyed by conflict_of: the three matched ids plus the file's own value for n-1, which matches
  // nothing. Four distinct keys show exactly one addition per source.
  std::map<std::string, const Entry*> by_conflict;
  for (const Entry& entry : added) {
    SCOPED_TRACE(entry.prompt.title + " " + entry.prompt.body);
    EXPECT_TRUE(is_uuid_v4(entry.prompt.id)) << entry.prompt.id;
    ASSERT_TRUE(entry.operation_id);
    EXPECT_TRUE(is_uuid_v4(*entry.operation_id));
    EXPECT_NE(*entry.operation_id, entry.prompt.id);
    // Additions start at revision 0 with base revision 0 whatever revision the file carried (fresh
    // had 9), and their updated_at is the restore time.
    EXPECT_EQ(entry.base_revision, 0);
    EXPECT_EQ(entry.prompt.revision, 0);
    EXPECT_EQ(entry.prompt.updated_at, "2026-03-01T11:00:00.000Z");
    by_conflict[entry.prompt.conflict_of.value_or("")] = &entry;
  }
  ASSERT_EQ(by_conflict.size(), 4u);
  EXPECT_EQ(by_conflict.at("a-1")->prompt.tags, (std::vector<std::string>{"y", "x"}));
  EXPECT_EQ(by_conflict.at("t-1")->prompt.deleted_at, std::nullopt);
  EXPECT_EQ(by_conflict.at("p-1")->prompt.body, "revived");
  // fresh had no local match, so its tags, creation date and trash state come through as they were
  // in the file.
  const Prompt& kept = by_conflict.at("elsewhere")->prompt;
  EXPECT_EQ(kept.tags, fresh.tags);
  EXPECT_EQ(kept.created_at, fresh.created_at);
  EXPECT_EQ(kept.deleted_at, fresh.deleted_at);  // restored into the trash
}

TEST_F(RestoreTest, AnIdenticalFileAddsNothingButStillBacksUp) {
  auto count = store().restore("guest", {prompt("a-1", "title", "body", {"x", "y"})});
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 0);
  EXPECT_EQ(entries().size(), 3u);
  EXPECT_EQ(backup_folders(), 1u);
}

TEST_F(RestoreTest, ANewerVersionsMemberComesBackAndCountsAsContent) {
  Prompt noted = prompt("a-1", "title", "body", {"x", "y"});
  // unknown holds members of a newer format as raw JSON text. A difference there alone is enough
  // to add a conflict copy of a-1.
  noted.unknown = {{"note", R"("旁注")"}};
  auto count = store().restore("guest", {noted});
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 1);
  const std::vector<Entry> added = added_since_setup();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].prompt.unknown, noted.unknown);
  EXPECT_EQ(added[0].prompt.conflict_of, "a-1");
}

TEST_F(RestoreTest, RestoringTwiceAddsUnknownPromptsTwiceUnderNewIds) {
  // The file holds n-1 twice. Each copy is added under its own new id, and the second restore adds
  // both again because no stored row carries the id n-1.
  const std::vector<Prompt> file = {prompt("n-1", "new", "fresh"), prompt("n-1", "new", "fresh")};
  ASSERT_TRUE(store().restore("guest", file));
  time_ += 1s;
  ASSERT_TRUE(store().restore("guest", file));
  std::set<std::string> ids;
  for (const Entry& entry : added_since_setup()) ids.insert(entry.prompt.id);
  EXPECT_EQ(ids.size(), 4u);
}

TEST_F(RestoreTest, OneInvalidPromptRefusesTheWholeFile) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 code units
  auto repeat = [](const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  // U+3000 is an ideographic space. A whitespace-only body is refused even on a purged prompt, so
  // validation covers prompts that restore would not add.
  Prompt blank_purged = prompt("b-1", "", " \n\t\u3000");
  blank_purged.purged_at = "2026-02-02T00:00:00.000Z";
  // Each bad prompt follows a valid one, so the refusal shows that every prompt is checked before
  // any row is inserted.
  const struct {
    const char* name;
    Prompt bad;
  } cases[] = {
      {"blank body", prompt("b-1", "t", " \r\n ")},
      {"blank body of a purged prompt", blank_purged},
      {"title of 101 emoji", prompt("b-1", repeat(emoji, 101), "x")},
      {"title of 201 letters", prompt("b-1", std::string(201, 't'), "x")},
      {"body of 50001", prompt("b-1", "t", std::string(50'001, 'b'))},
      {"21 tags", prompt("b-1", "t", "x", std::vector<std::string>(21, "tag"))},
      {"tag of 51", prompt("b-1", "t", "x", {std::string(51, 'g')})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t folders_before = backup_folders();
    time_ += 1s;
    auto count = store().restore("guest", {prompt("ok-1", "fine", "body"), c.bad});
    ASSERT_FALSE(count);
    EXPECT_EQ(said(count.error()), "备份包含无效条目，未恢复任何内容");
    EXPECT_EQ(entries().size(), 3u);
    EXPECT_EQ(backup_folders(), folders_before + 1);  // the backup taken first stays
  }

  // Every value sits exactly at the limit that the refused cases step past, and the run succeeds,
  // so each limit is inclusive.
  auto at_limits =
      store().restore("guest", {prompt("ok-1", repeat(emoji, 100), std::string(50'000, 'b'),
                                       std::vector<std::string>(20, std::string(50, 'g')))});
  ASSERT_TRUE(at_limits) << at_limits.error();
  EXPECT_EQ(*at_limits, 1);
}

TEST_F(RestoreTest, AFailedInsertRollsBackEveryRowOfTheRun) {
  // A temporary trigger on the store's own connection aborts the insert of the prompt titled boom.
  // It is third in the run, after two rows have already been inserted.
  ASSERT_TRUE(execute(StoreConnection::of(store()),
                      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON entries "
                      "WHEN json_extract(NEW.data,'$.title')='boom' "
                      "BEGIN SELECT RAISE(ABORT,'disk refused'); END"));
  auto count = store().restore(
      "guest", {prompt("n-1", "one", "x"), prompt("n-2", "two", "x"), prompt("n-3", "boom", "x")});
  ASSERT_FALSE(count);
  EXPECT_EQ(said(count.error()), "disk refused");
  EXPECT_EQ(entries().size(), 3u);
  // The backup taken before the inserts stays even though every inserted row is rolled back.
  EXPECT_EQ(backup_folders(), 1u);
  // The connection is usable afterwards, outside any transaction.
  EXPECT_TRUE(store().set_meta("after", "ok"));
  // Autocommit is on again, so the failed run's transaction was ended and not left open.
  EXPECT_TRUE(sqlite3_get_autocommit(StoreConnection::of(store())));
}

TEST_F(RestoreTest, AFailedBackupRestoresNothing) {
  // A plain file where a directory is expected makes creating the backup folder fail with ENOTDIR.
  // restore stops there, and its error text starts with that system message.
  testing::write_file(dir_.path() / "file", "");
  // change_backup_dir accepts the path without checking that it can be created.
  ASSERT_TRUE(store().change_backup_dir((dir_.path() / "file" / "b").string()));
  auto count = store().restore("guest", {prompt("n-1", "one", "x")});
  ASSERT_FALSE(count);
  EXPECT_EQ(said(count.error()).rfind(std::strerror(ENOTDIR), 0), 0u) << count.error();
  EXPECT_EQ(entries().size(), 3u);
}

TEST_F(RestoreTest, OnlyTheGivenOwnerIsMatchedAndWritten) {
  // A matching guest row does not count for another owner. user-7 gets a plain addition with no
  // conflict_of, and the guest keeps its three rows.
  auto count = store().restore("user-7", {prompt("a-1", "title", "body", {"x", "y"})});
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 1);
  const auto theirs = entries("user-7");
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0].prompt.conflict_of, std::nullopt);
  EXPECT_EQ(entries().size(), 3u);
}

}  // namespace
}  // namespace lanjian
