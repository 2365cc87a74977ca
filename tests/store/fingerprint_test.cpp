#include "store/fingerprint.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <functional>

#include "backup_fixture.h"
#include "base/siphash.h"
#include "store_fixture.h"
#include "support/field_variants.h"
#include "support/store_connection.h"

namespace lanjian {
namespace {

namespace fs = std::filesystem;
using testing::exec_raw;
using testing::prompt;

// Prompts whose compact text exercises every escape and the long-word scan.
std::vector<Prompt> tricky_prompts() {
  std::vector<Prompt> prompts;
  prompts.push_back(prompt("a", "", "plain"));
  prompts.push_back(
      prompt("b", "quote \" and \\ backslash", "tab\there\nnew\rret\b\f", {"", "x", "标签"}));
  prompts.push_back(prompt("c", std::string("nul\0and\x1f\x7f", 9), "😀 emoji", {"a,b"}));
  Prompt full = prompt("d", std::string(64, 'w') + "\"" + std::string(30, 'z'),
                       std::string(1000, 'y') + "\\" + std::string(9, 'q'));
  full.last_used_at = "2026-01-03T00:00:00.000Z";
  full.deleted_at = "2026-01-04T00:00:00.000Z";
  full.conflict_of = "a";
  full.revision = -9'223'372'036'854'775'807 - 1;
  prompts.push_back(full);
  Prompt big = prompt("e", "t", "b");
  big.revision = 9'223'372'036'854'775'807;
  prompts.push_back(big);
  Prompt tombstone = prompt("f", "", "");
  tombstone.deleted_at = tombstone.purged_at = "2026-01-05T00:00:00.000Z";
  prompts.push_back(tombstone);
  return prompts;
}

class FingerprintTest : public testing::LibraryTest {
 protected:
  std::uint64_t from_entries(std::string_view owner = "guest") {
    auto entries = store().load_entries(owner);
    EXPECT_TRUE(entries) << entries.error();
    return content_fingerprint(*entries);
  }

  void put_raw(std::string_view id, std::string_view data) {
    auto insert = Statement::prepare(
        StoreConnection::of(store()),
        "INSERT INTO entries(owner,id,data,operation_id,base_revision) VALUES('guest',?,?,NULL,0)");
    ASSERT_TRUE(insert);
    insert->bind(1, id).bind(2, data);
    ASSERT_TRUE(insert->run());
  }
};

// The hash is fed in the writer's small pieces; it must equal the hash of the whole text.
TEST_F(FingerprintTest, IsTheHashOfTheWholeCompactText) {
  std::string text = "[";
  for (const Prompt& p : tricky_prompts()) {
    put(p);
    if (p.purged_at) continue;
    if (text.size() > 1) text += ",";
    text += prompt_text(p);
  }
  text += "]\xff";
  SipHash13 whole;
  whole.append(text);
  EXPECT_EQ(from_entries(), whole.finish());
  EXPECT_NE(from_entries(), content_fingerprint({}));
}

// The automatic backup is skipped while the fingerprint stays: a change of any field, or of a
// newer version's member, must move it.
TEST_F(FingerprintTest, MovesWithEveryFieldAndEveryNewerMember) {
  Prompt base = testing::every_field_set();
  base.purged_at.reset();
  std::vector<Prompt> changed;
  for (const auto& variant : testing::field_variants(base)) changed.push_back(variant.prompt);
  changed.push_back(base);
  changed.back().unknown = {{"note", R"("旁注")"}};
  const std::uint64_t before = content_fingerprint({Entry{base, std::nullopt, 0}});
  for (const Prompt& p : changed) {
    SCOPED_TRACE(prompt_text(p));
    EXPECT_NE(content_fingerprint({Entry{p, std::nullopt, 0}}), before);
  }
}

// A row written by an earlier build reads as the same prompt but is not in the writer's form:
// the fingerprint covers the prompts, not the stored text, so rewriting it changes nothing.
TEST_F(FingerprintTest, ARowInAnotherFormGivesTheFingerprintOfItsPrompt) {
  put(prompt("a", "t", "b"));
  put_raw("b", R"({"title":"caf\u00e9","id":"b","body":"x","tags":[],)"
               R"("created_at":"c","updated_at":"u"})");
  ASSERT_TRUE(store().backup("guest", BackupKind::automatic));
  EXPECT_EQ(store().meta("backup-content:guest")->value(), std::to_string(from_entries()));

  // Stored in the writer's form now, the same prompt gives the same fingerprint: no backup.
  put(store().entry("guest", "b")->value().prompt);
  const fs::path day = dir_.path() / "data" / "backups" / "guest" / "2026-03-01";
  fs::remove_all(day);
  ASSERT_TRUE(store().backup("guest", BackupKind::automatic));
  EXPECT_FALSE(fs::exists(day));
}

// The store keeps the fingerprint of an owner's entries once a backup has read them, and
// every write of those rows takes it away, whoever writes them: after each write below the
// kept value is gone, and the next backup keeps what a recompute from the rows gives. The
// other owner's value stays.
TEST_F(FingerprintTest, AnyWriteOfTheRowsTakesTheKeptFingerprintAway) {
  const auto backed_up = [&](std::string_view owner) {
    ASSERT_TRUE(store().backup(owner, BackupKind::automatic));
    EXPECT_EQ(store().kept_fingerprint(owner).value(), std::to_string(from_entries(owner)));
  };
  for (const Prompt& p : tricky_prompts()) put(p);
  put(prompt("x", "theirs", "b"), "acct");
  backed_up("acct");
  const std::string theirs = store().kept_fingerprint("acct").value().value();
  const struct {
    const char* name;
    std::function<void()> write;
  } writes[] = {
      {"put", [&] { put(prompt("a", "again", "plain")); }},
      {"save", [&] { ASSERT_TRUE(store().save("guest", prompt("", "new", "body"))); }},
      {"trash", [&] { ASSERT_TRUE(store().action("guest", "d", EntryAction::trash)); }},
      {"purge", [&] { ASSERT_TRUE(store().action("guest", "d", EntryAction::purge)); }},
      {"remove", [&] { ASSERT_TRUE(store().remove_entry("guest", "b")); }},
      {"add", [&] { ASSERT_TRUE(store().add_as_new("guest", {prompt("", "added", "1")})); }},
      {"another connection",
       [&] {
         const Database other = testing::open_raw(dir_.path() / "data" / "vault.sqlite3");
         exec_raw(other.get(), "UPDATE entries SET base_revision=7 WHERE id='c'");
       }},
      {"clear", [&] { ASSERT_TRUE(store().clear_owner("guest")); }},
  };
  for (const auto& write : writes) {
    SCOPED_TRACE(write.name);
    backed_up("guest");
    write.write();
    EXPECT_EQ(store().kept_fingerprint("guest").value(), std::nullopt);
    EXPECT_EQ(store().kept_fingerprint("acct").value(), theirs);
  }
  backed_up("guest");
}

// A write that fails takes nothing away: the kept value still names the rows.
TEST_F(FingerprintTest, AFailedWriteLeavesTheKeptFingerprint) {
  put(prompt("a", "t", "b"));
  ASSERT_TRUE(store().backup("guest", BackupKind::automatic));
  exec_raw(StoreConnection::of(store()),
           "CREATE TRIGGER refuse BEFORE INSERT ON entries WHEN NEW.data LIKE '%refused%' "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_FALSE(store().add_as_new("guest", {prompt("", "fine", "1"), prompt("", "refused", "2")}));
  EXPECT_EQ(store().kept_fingerprint("guest").value(), std::to_string(from_entries()));
}

// The automatic backup believes the kept value and reads no row when it names the content as
// last backed up: here it is made to name it while the rows say otherwise.
TEST_F(FingerprintTest, TheAutomaticBackupOfAKeptUnchangedContentReadsNoRow) {
  put(prompt("a", "t", "b"));
  ASSERT_TRUE(store().backup("guest", BackupKind::automatic));
  const std::string last = store().meta("backup-content:guest")->value();
  put(prompt("a", "changed", "b"));
  exec_raw(StoreConnection::of(store()),
           ("INSERT INTO content_fingerprints VALUES('guest','" + last + "')").c_str());
  const fs::path day = dir_.path() / "data" / "backups" / "guest" / "2026-03-01";
  fs::remove_all(day);
  ASSERT_TRUE(store().backup("guest", BackupKind::automatic));
  EXPECT_FALSE(fs::exists(day));
  // Without the kept value the rows are read, and the change is backed up.
  exec_raw(StoreConnection::of(store()), "DELETE FROM content_fingerprints");
  ASSERT_TRUE(store().backup("guest", BackupKind::automatic));
  EXPECT_TRUE(fs::exists(day));
}

}  // namespace
}  // namespace lanjian
