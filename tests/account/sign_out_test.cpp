/*
 * Tests signing out and moving a guest's prompts into a signed-in account, against the store that
 * StoreTest provides. Each test builds rows with the fixture's save and sign_in helpers and calls
 * forget_account, record_sign_in or merge_guest. It then reads the store back through meta, owner,
 * load_entries and uses. To make a write fail part way, some tests put an SQLite trigger on the
 * store's own connection that raises 'disk full'. The checks then show that a failed operation
 * leaves the rows it touched as they were.
 */
#include "account/sign_out.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "account/sign_in.h"
#include "store/store_fixture.h"
#include "support/store_connection.h"

namespace lanjian::testing {
namespace {

namespace fs = std::filesystem;

// Account id that sign_in records, so kAccount is the owner after sign_in and the owner whose rows
// forget_account may clear.
constexpr std::string_view kAccount = "acc-1";

class SignOut : public StoreTest {
 protected:
  // Saves a copy of sample_prompt with the given title under owner and returns the saved prompt's
  // id.
  std::string save(std::string_view owner, std::string title) {
    Prompt prompt = sample_prompt();
    prompt.title = std::move(title);
    return store().save(owner, prompt).value().id;
  }
  // Records a sign-in whose account id is acc-1, which makes kAccount the store's owner; tests
  // call it again after a sign-out because forgetting returns the owner to guest.
  void sign_in() {
    ASSERT_TRUE(record_sign_in(store(), "token", SignedIn{"token", R"({"id":"acc-1"})", "acc-1"}));
  }
};

TEST_F(SignOut, ForgettingTheAccountKeepsOrClearsItsRows) {
  // Runs the same steps once per mode; only the account's own rows should differ between the two
  // passes.
  for (const AccountRows rows : {AccountRows::keep, AccountRows::clear}) {
    const bool clear = rows == AccountRows::clear;
    SCOPED_TRACE(clear);
    // Signed in again on each pass because the previous pass's forget_account signed out.
    sign_in();
    save(kAccount, "account's");
    save("guest", "guest's");
    // A login start mark is set so the test can show that forgetting clears it as well.
    ASSERT_TRUE(store().set_meta(kLoginStartKey, "123"));
    ASSERT_TRUE(forget_account(store(), rows));

    // In either mode the session is emptied, the user is stored as the JSON text null, the owner
    // goes back to guest and both login keys are emptied.
    EXPECT_EQ(store().meta(kSessionKey).value(), "");
    EXPECT_EQ(store().meta(kUserKey).value(), "null");
    EXPECT_EQ(store().owner().value(), "guest");
    EXPECT_EQ(store().meta(kLoginStateKey).value(), "");
    EXPECT_EQ(store().meta(kLoginStartKey).value(), "");
    // Account rows are gone only in clear mode; the guest's rows survive both modes.
    EXPECT_EQ(store().load_entries(kAccount).value().empty(), clear);
    EXPECT_FALSE(store().load_entries("guest").value().empty());
    // Removes the account rows that keep mode leaves, so the next pass starts without them.
    ASSERT_TRUE(store().clear_owner(kAccount));
  }
}

// Without a secret store the session value is the token itself: the copy kept for an update
// must not keep it once the account signs out.
TEST_F(SignOut, TheUpdateCopyForgetsTheSessionToo) {
  // The copy kept for an update sits in the data folder under kUpdateCopyName.
  const fs::path copy = store().data_dir() / kUpdateCopyName;
  // With no copy on disk, forgetting must not create one.
  ASSERT_TRUE(forget_account(store(), AccountRows::keep));
  EXPECT_FALSE(fs::exists(copy));  // no copy, nothing made

  sign_in();
  ASSERT_TRUE(store().set_meta("kept", "yes"));
  // Makes the copy while signed in, so it holds the session and the extra kept key.
  ASSERT_TRUE(store().database_backup());
  ASSERT_TRUE(forget_account(store(), AccountRows::keep));
  // Opens the copy directly, not through the store, to read what it holds on disk.
  const Database raw = open_raw(copy);
  // Reads one meta value from the copy; a missing key fails the step check instead of yielding
  // text.
  auto value = [&](const char* key) {
    auto statement = Statement::prepare(raw.get(), "SELECT value FROM meta WHERE key=?");
    statement->bind(1, key);
    EXPECT_TRUE(statement->step().value());
    return std::string(statement->text(0));
  };
  // The session is blanked inside the copy, while an unrelated key keeps its value.
  EXPECT_EQ(value("session"), "");
  EXPECT_EQ(value("kept"), "yes");
}

// A write that fails part way (a trigger stands in for the disk) leaves the account's keys
// as they were: never an owner without its session, nor a session without its owner.
TEST_F(SignOut, SignInAndSignOutWriteTheAccountsKeysAllOrNothing) {
  // before sets up the starting state; change is the write that the trigger interrupts.
  struct Case {
    const char* name;
    std::function<void()> before;
    std::function<Result<void>()> change;
  };
  const Case cases[] = {
      {"sign-in", [] {},
       [&] {
         // Signing a second account in from the guest state has to write the session, the user and
         // the owner.
         return record_sign_in(store(), "new", SignedIn{"new", R"({"id":"acc-2"})", "acc-2"});
       }},
      {"sign-out", [&] { sign_in(); }, [&] { return forget_account(store(), AccountRows::keep); }},
  };
  // The store's own connection, so the trigger affects the writes the store itself makes.
  sqlite3* db = StoreConnection::of(store());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    // Snapshot of the three keys before the change, to compare with after it fails.
    const auto session = store().meta(kSessionKey).value();
    const auto user = store().meta(kUserKey).value();
    const auto owner = store().owner().value();
    // Aborts only the insert of the owner key, so any session or user write made earlier in the
    // same change must be undone along with it.
    exec_raw(db,
             "CREATE TRIGGER refuse BEFORE INSERT ON meta WHEN NEW.key='owner' BEGIN "
             "SELECT RAISE(ABORT, 'disk full'); END;");
    const auto done = c.change();
    // Dropped before the checks, because the next case's before() calls sign_in, which writes the
    // owner and would also be refused.
    exec_raw(db, "DROP TRIGGER refuse");
    ASSERT_FALSE(done);
    // The trigger's raise message comes back unchanged as the error text.
    EXPECT_EQ(said(done.error()), "disk full");
    EXPECT_EQ(store().meta(kSessionKey).value(), session);
    EXPECT_EQ(store().meta(kUserKey).value(), user);
    EXPECT_EQ(store().owner().value(), owner);
  }
}

TEST_F(SignOut, MergingNeedsAnAccount) {
  save("guest", "stays");
  // With guest as the target, merging is refused with sign_in_first, and the guest's row stays
  // where it was.
  const auto merged = merge_guest(store(), "guest");
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().code, ErrorCode::sign_in_first);
  EXPECT_EQ(store().load_entries("guest").value().size(), 1u);
}

TEST_F(SignOut, MergingMovesEveryGuestRowAsANewPendingPrompt) {
  const std::string plain = save("guest", "plain");
  const std::string trashed = save("guest", "trashed");
  const std::string purged = save("guest", "purged");
  // One guest row is trashed and one is purged, so the merge has to carry both marks.
  ASSERT_TRUE(store().action("guest", trashed, EntryAction::trash));
  ASSERT_TRUE(store().action("guest", purged, EntryAction::purge));
  // A conflict copy of plain with revision 9 makes a fourth guest row that shares plain's title.
  Prompt conflict = store().entry("guest", plain).value()->prompt;
  conflict.id = "copy-1";
  conflict.conflict_of = plain;
  conflict.revision = 9;
  ASSERT_TRUE(store().put("guest", conflict, std::nullopt, 9));
  const std::vector<Entry> before = store().load_entries("guest").value();
  // A row the account already owns, which the merge must leave alone.
  save(kAccount, "already there");

  const auto moved = merge_guest(store(), kAccount);
  ASSERT_TRUE(moved) << moved.error();
  // All four guest rows move, the trashed and purged ones included, so the account then holds 4 +
  // 1 = 5 rows.
  EXPECT_EQ(*moved, 4);
  EXPECT_TRUE(store().load_entries("guest").value().empty());

  const std::vector<Entry> after = store().load_entries(kAccount).value();
  ASSERT_EQ(after.size(), 5u);
  std::set<std::string> ids;
  std::multiset<std::string> titles;
  for (const Entry& entry : after) {
    ids.insert(entry.prompt.id);
    if (entry.prompt.title == "already there") continue;
    SCOPED_TRACE(entry.prompt.title);
    titles.insert(entry.prompt.title);
    // Each moved row gets a fresh UUID id and a fresh operation id, so it is pending as a new
    // prompt with revision 0 and no conflict link.
    EXPECT_TRUE(std::regex_match(entry.prompt.id, std::regex("[0-9a-f-]{36}")));
    EXPECT_TRUE(entry.operation_id && entry.operation_id->size() == 36u);
    EXPECT_EQ(entry.base_revision, 0);
    EXPECT_EQ(entry.prompt.revision, 0);
    EXPECT_EQ(entry.prompt.conflict_of, std::nullopt);
    // Everything else travels unchanged, the trash and tombstone marks included.
    const auto original = std::find_if(before.begin(), before.end(), [&](const Entry& old) {
      // Matched by title plus the trash and purge marks, since two rows share the title plain.
      return old.prompt.title == entry.prompt.title &&
             old.prompt.deleted_at == entry.prompt.deleted_at &&
             old.prompt.purged_at == entry.prompt.purged_at;
    });
    ASSERT_NE(original, before.end());
    EXPECT_EQ(entry.prompt.created_at, original->prompt.created_at);
    EXPECT_EQ(entry.prompt.updated_at, original->prompt.updated_at);
    EXPECT_EQ(entry.prompt.body, original->prompt.body);
    EXPECT_EQ(entry.prompt.tags, original->prompt.tags);
  }
  EXPECT_EQ(ids.size(), 5u);
  for (const Entry& old : before) EXPECT_FALSE(ids.contains(old.prompt.id));
  // Two plain rows (the original and its conflict copy), trashed, and an empty title: the purged
  // row's title is already empty in the store.
  EXPECT_EQ(titles, (std::multiset<std::string>{"plain", "plain", "trashed", ""}));
}

// What this device recorded of a guest prompt (its pin, its uses and so its place in the
// "used" order, the values last filled in) belongs to the prompt, and moves with it.
TEST_F(SignOut, MergingCarriesThePinsAndUsesWithThePrompts) {
  const std::string pinned = save("guest", "pinned");
  const std::string used = save("guest", "used");
  save("guest", "untouched");
  // One pin, and two uses on another prompt, the second use with no values; the third prompt gets
  // no use row.
  ASSERT_TRUE(store().set_pinned("guest", pinned, true));
  ASSERT_TRUE(store().record_use("guest", used, R"({"name":"Lin"})"));
  ASSERT_TRUE(store().record_use("guest", used, std::nullopt));

  ASSERT_TRUE(merge_guest(store(), kAccount));
  std::map<std::string, std::string> title_of;
  const std::vector<Entry> merged = store().load_entries(kAccount).value();
  for (const Entry& entry : merged) title_of[entry.prompt.id] = entry.prompt.title;
  // Use rows are keyed by the new ids, so the titles mapped from the merged entries tell them
  // apart.
  const std::vector<PromptUse> uses = store().uses(kAccount).value();
  // Only the pinned prompt and the used prompt have use rows.
  ASSERT_EQ(uses.size(), 2u);
  for (const PromptUse& use : uses) {
    SCOPED_TRACE(title_of[use.id]);
    if (title_of[use.id] == "pinned") {
      EXPECT_TRUE(use.pinned);
      EXPECT_EQ(use.count, 0);
    } else {
      ASSERT_EQ(title_of[use.id], "used");
      EXPECT_FALSE(use.pinned);
      EXPECT_EQ(use.count, 2);
      EXPECT_TRUE(use.last_used_at.has_value());
      // The second use brought no values, so the values filled in at the first use remain.
      EXPECT_EQ(use.values, R"({"name":"Lin"})");
    }
  }
  // No use rows are left under the guest.
  EXPECT_TRUE(store().uses("guest").value().empty());
}

TEST_F(SignOut, AFailedMergeMovesNothing) {
  save("guest", "one");
  save("guest", "two");
  // A trigger that refuses the second insert stands in for a failing disk.
  exec_raw(StoreConnection::of(store()),
           "CREATE TRIGGER refuse BEFORE INSERT ON entries WHEN (SELECT count(*) FROM entries "
           "WHERE owner='acc-1') >= 1 BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  // The trigger lets the first insert under acc-1 through and aborts the second, so the merge
  // fails after one row was already written.
  const auto moved = merge_guest(store(), kAccount);
  ASSERT_FALSE(moved);
  EXPECT_EQ(said(moved.error()), "disk full");
  EXPECT_EQ(store().load_entries("guest").value().size(), 2u);
  // The row inserted before the failure is gone as well, and the guest keeps both of its rows.
  EXPECT_TRUE(store().load_entries(kAccount).value().empty());
  // The connection is usable again: the transaction was rolled back.
  EXPECT_TRUE(store().set_meta("after", "ok"));
}

}  // namespace
}  // namespace lanjian::testing
