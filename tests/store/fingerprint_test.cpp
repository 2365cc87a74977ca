#include "store/fingerprint.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include "backup_fixture.h"
#include "base/siphash.h"
#include "store/content_digests.h"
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

// Each prompt's hash is fed in the writer's small pieces; the fingerprint must equal the sum
// of the hashes of the whole texts, a purged prompt left out.
TEST_F(FingerprintTest, IsTheSumOfEachPromptsHashOfItsCompactText) {
  std::uint64_t sum = 0;
  for (const Prompt& p : tricky_prompts()) {
    put(p);
    if (p.purged_at) continue;
    SipHash13 whole;
    whole.append(prompt_text(p));
    sum += whole.finish();
  }
  EXPECT_EQ(from_entries(), sum);
  EXPECT_EQ(store().kept_fingerprint("guest").value(), sum);
  EXPECT_EQ(content_fingerprint({}), 0u);
}

// The store keeps the fingerprint through every kind of write; the kept value must equal the
// fingerprint computed from the rows after each step, for both owners, whatever the order.
TEST_F(FingerprintTest, TheKeptFingerprintFollowsEveryWrite) {
  const auto agrees = [&](const char* step) {
    SCOPED_TRACE(step);
    for (const char* owner : {"guest", "acct"}) {
      EXPECT_EQ(store().kept_fingerprint(owner).value(), from_entries(owner)) << owner;
    }
  };
  for (const Prompt& p : tricky_prompts()) put(p);
  put(prompt("x", "theirs", "b"), "acct");
  agrees("put");
  ASSERT_TRUE(store().save("guest", prompt("a", "edited", "plain")));
  ASSERT_TRUE(store().save("guest", prompt("", "new", "body")));
  agrees("save");
  for (const EntryAction action :
       {EntryAction::trash, EntryAction::restore, EntryAction::resolve, EntryAction::purge}) {
    ASSERT_TRUE(store().action("guest", "d", action));
  }
  agrees("actions");
  ASSERT_TRUE(store().remove_entry("guest", "b"));
  ASSERT_TRUE(store().remove_entry("guest", "never-there"));
  agrees("remove");
  ASSERT_TRUE(store().add_as_new("acct", {prompt("", "moved", "1"), prompt("", "too", "2")},
                                 std::string_view("guest")));
  agrees("add_as_new emptying guest");
  EXPECT_EQ(store().kept_fingerprint("guest").value(), 0u);
  ASSERT_TRUE(store().clear_owner("acct"));
  agrees("clear");
  EXPECT_EQ(store().kept_fingerprint("acct").value(), 0u);
}

// A write that fails takes its change of the fingerprint back with it: here the second of two
// prompts breaks the rows' key inside one transaction.
TEST_F(FingerprintTest, AFailedWriteLeavesTheKeptFingerprintAsItWas) {
  put(prompt("a", "t", "b"));
  const std::uint64_t before = store().kept_fingerprint("guest").value();
  exec_raw(StoreConnection::of(store()),
           "CREATE TRIGGER refuse BEFORE INSERT ON entries WHEN NEW.data LIKE '%refused%' "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_FALSE(store().add_as_new("guest", {prompt("", "fine", "1"), prompt("", "refused", "2")}));
  EXPECT_FALSE(store().put("guest", prompt("b", "refused", "x"), std::nullopt, 0));
  EXPECT_EQ(store().kept_fingerprint("guest").value(), before);
  EXPECT_EQ(from_entries(), before);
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
  // As the migration that made the kept fingerprints computes them.
  ASSERT_TRUE(fill_content_digests(StoreConnection::of(store()), store().parser()));
  EXPECT_EQ(store().kept_fingerprint("guest").value(), from_entries());
  ASSERT_TRUE(store().backup("guest", BackupKind::automatic));
  EXPECT_EQ(store().meta("backup-content:guest")->value(), std::to_string(from_entries()));

  // Stored in the writer's form now, the same prompt gives the same fingerprint: no backup.
  put(store().entry("guest", "b")->value().prompt);
  const fs::path day = dir_.path() / "data" / "backups" / "guest" / "2026-03-01";
  fs::remove_all(day);
  ASSERT_TRUE(store().backup("guest", BackupKind::automatic));
  EXPECT_FALSE(fs::exists(day));
}

}  // namespace
}  // namespace lanjian
