/*
 * Pins the JSON text that snapshot() builds from an AppState: a fixed, sorted and compact key set,
 * which entries and counts belong to the current owner, how desktop abilities, the user record,
 * settings and the backups folder reach it, and how broken mutexes end it. A second group calls
 * snapshot_for() with a Caller that names a window and the ticket of that window's last answer,
 * then checks that made_whole() applied to the entry_changes delta rebuilds exactly what a full
 * snapshot lists. All tests share the AppFixture state, store and fake clock, so each test's setup
 * must run before its snapshot.
 */
#include "lib/snapshot.h"
#include "bundle_config.h"
#include "failure_text.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "base/descriptor.h"
#include "broken_guard.h"
#include "lib/sent_entries.h"
#include "support/store_connection.h"

namespace lanjian::testing {
namespace {

using ::testing::ElementsAre;

// Every object, at every depth, has its keys in ascending byte order.
void expect_sorted_keys(const nlohmann::ordered_json& value, const std::string& where) {
  // Each key is compared with the one before it, so a repeated key fails EXPECT_LT just as an
  // out-of-order one does; where grows into a path such as snapshot.user.nested.y[0] so the
  // failure names the object.
  if (value.is_object()) {
    std::string previous;
    // first skips the comparison for the opening key, because previous starts out empty.
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) {
        EXPECT_LT(previous, key) << "in " << where;
      }
      previous = key;
      first = false;
      expect_sorted_keys(member, where + "." + key);
    }
  } else if (value.is_array()) {
    // Arrays recurse into each element by index; scalars end the recursion.
    for (std::size_t i = 0; i < value.size(); ++i) {
      expect_sorted_keys(value[i], where + "[" + std::to_string(i) + "]");
    }
  }
}

class SnapshotTest : public AppFixture {};

// What the desktop found it can and cannot do reaches the page with every snapshot.
TEST_F(SnapshotTest, TellsWhatTheDesktopCannotDo) {
  // Both values are tried, so a field written as a constant instead of copied from state fails one
  // of the two passes.
  for (const bool able : {false, true}) {
    SCOPED_TRACE(able);
    state->paste_supported = able;
    state->shortcut_bound = able;
    state->tray_hosted = able;
    const Result<std::string> text = snapshot(*state);
    ASSERT_TRUE(text) << text.error();
    const auto parsed = nlohmann::json::parse(*text);
    EXPECT_EQ(parsed["paste_supported"], able);
    EXPECT_EQ(parsed["shortcut_bound"], able);
    EXPECT_EQ(parsed["tray_hosted"], able);
  }
}

// Three guest prompts, one trashed and one purged, plus a user record whose keys are out of order
// at every depth; the tombstone must be listed but not counted.
TEST_F(SnapshotTest, GuestLibraryIsCompactSortedAndCounted) {
  const std::string kept = add_prompt("guest", "kept");
  const std::string trashed = add_prompt("guest", "trashed");
  const std::string purged = add_prompt("guest", "purged");
  apply("guest", trashed, EntryAction::trash);
  apply("guest", purged, EntryAction::purge);
  // The stored record is deliberately unsorted, so expect_sorted_keys below fails if the snapshot
  // copies the stored text instead of rewriting it.
  with_store([](Store& store) {
    ASSERT_TRUE(store.set_meta(
        "user", R"({"z":1,"email":"a@b.c","nested":{"y":[{"b":1,"a":2}],"x":null}})"));
  });

  const Result<std::string> text = snapshot(*state);
  ASSERT_TRUE(text) << text.error();
  // ordered_json keeps keys in the order of the text; plain json would sort them itself and hide
  // an unsorted writer.
  const auto parsed = nlohmann::ordered_json::parse(*text);
  // Compact and in the writer's own order: nlohmann writes the same text back.
  EXPECT_EQ(parsed.dump(), *text);
  expect_sorted_keys(parsed, "snapshot");

  // Twenty top-level keys; entry_changes is not among them because this caller names no window.
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_THAT(keys,
              ElementsAre("backup_dir", "entries", "guest_count", "last_synced", "offline", "order",
                          "owner", "paste_supported", "pinned", "settings", "shortcut_bound",
                          "status", "ticket", "tray_hosted", "update_supported", "usage", "user",
                          "version", "warning", "window"));
  EXPECT_EQ(parsed["order"], "used");
  EXPECT_EQ(parsed["pinned"], nlohmann::ordered_json::array());
  EXPECT_EQ(parsed["usage"], nlohmann::ordered_json::object());
  EXPECT_EQ(parsed["owner"], "guest");
  EXPECT_EQ(parsed["status"], "local");
  EXPECT_EQ(parsed["tray_hosted"], true);
  EXPECT_EQ(parsed["paste_supported"], true);
  EXPECT_EQ(parsed["shortcut_bound"], true);
  EXPECT_EQ(parsed["update_supported"], true);
  EXPECT_EQ(parsed["warning"], "");
  EXPECT_EQ(parsed["version"], bundle::kVersion);
  EXPECT_EQ(parsed["window"], nullptr) << "a script's snapshot names no window";
  // The backup_dir setting is empty here, so the folder falls back to data/backups under the
  // fixture's directory.
  EXPECT_EQ(parsed["backup_dir"], (dir.path() / "data" / "backups").string());
  EXPECT_EQ(parsed["user"]["email"], "a@b.c");
  EXPECT_EQ(parsed["settings"],
            nlohmann::ordered_json::parse(
                R"({"after_pick":"paste","backup":true,"backup_dir":"","locale":"zh",)"
                R"("theme":"system","tray":true,"update_mode":"download"})"));

  // Library, trash and tombstone alike, in id order; the tombstone is not counted.
  ASSERT_EQ(parsed["entries"].size(), 3u);
  // Every entry has 13 members; entries saved locally and never synced carry an operation id and
  // base revision 0.
  std::vector<std::string> ids;
  for (const auto& entry : parsed["entries"]) {
    ids.push_back(entry["id"]);
    EXPECT_EQ(entry.size(), 13u);
    EXPECT_TRUE(entry["operation_id"].is_string());
    EXPECT_EQ(entry["base_revision"], 0);
  }
  // is_sorted checks the id order and UnorderedElementsAre the membership; guest_count is 2
  // because only kept and trashed count, not the purged tombstone.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre(kept, trashed, purged));
  EXPECT_EQ(parsed["guest_count"], 2);
}

// A script that takes the answer as it is made (lanjian-cli call) gets the very text a caller
// given the answer whole gets, whatever the entries hold, across many blocks.
TEST_F(SnapshotTest, AnAnswerWrittenAsItIsMadeIsTheWholeAnswer) {
  // All 32 control characters from 0x00 to 0x1F, NUL included, go into every title so each JSON
  // escape is written.
  std::string controls;
  for (char c = 0; c < 0x20; ++c) controls += c;
  with_store([&](Store& store) {
    // Ids p100 to p139 sort in the same order as i.
    for (int i = 0; i < 40; ++i) {
      Prompt prompt;
      prompt.id = "p" + std::to_string(100 + i);
      prompt.title = "\"引号\" \\ " + controls + " 🎐 \u2028 #" + std::to_string(i);
      // Long enough that entries straddle the blocks.
      prompt.body = std::string(static_cast<std::size_t>(2000 * (i % 7 + 1)), 'x') + "岚笺\t\r\n";
      prompt.tags = {"标签", "\\", std::string(1, '\0')};
      prompt.created_at = prompt.updated_at = "2026-02-01T00:00:00.000Z";
      // i % 5 picks the state: 1 is trashed, 2 is purged with its words cleared, the rest stay
      // live; i = 7 gives 7 % 5 = 2, a tombstone.
      if (i % 5 == 1) prompt.deleted_at = "2026-02-20T00:00:00.000Z";
      if (i % 5 == 2) {
        prompt.deleted_at = prompt.purged_at = "2026-02-20T00:00:00.000Z";
        clear_words(prompt);
      }
      // Every third prompt carries an unknown member holding raw JSON text, which must come back
      // unchanged in both answers.
      if (i % 3 == 0) prompt.unknown = {{"color", R"({"a":[1,"x\n"],"z":null})"}};
      // Odd i carry an operation id, even i none, so both forms of operation_id appear.
      const std::optional<std::string> operation =
          i % 2 ? std::optional<std::string>("op-" + std::to_string(i)) : std::nullopt;
      ASSERT_TRUE(store.put(kGuest, prompt, operation, i));
    }
  });
  // Each snapshot takes a ticket of its own.
  const auto without_ticket = [](std::string text) {
    // Blanks the digits after "ticket": so two answers can be compared; "ticket":17, becomes
    // "ticket":, . If the digits run to the end, find_first_not_of gives npos and erase stops at
    // the end of the string.
    const std::size_t at = text.find(R"("ticket":)");
    if (at == std::string::npos) return text;
    const std::size_t digits = at + std::string_view(R"("ticket":)").size();
    return text.erase(digits, text.find_first_not_of("0123456789", digits) - digits);
  };
  const Result<std::string> whole = snapshot(*state);
  ASSERT_TRUE(whole) << whole.error();
  // More than four blocks, so the written-as-made path really flushes several times and entries
  // cross block edges.
  ASSERT_GT(whole->size(), 4 * DescriptorOutput::kBlockSize);

  const std::filesystem::path path = dir.path() / "answer";
  // O_EXCL makes the open fail if the file already exists; a failed open leaves -1, which the
  // assertion catches.
  const Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_GE(file.get(), 0);
  DescriptorOutput out(file.get(), path);
  // With &out given, what snapshot writes into out followed by the returned text must equal the
  // whole answer; the test appends the returned part and flushes before reading the file back.
  const Result<std::string> rest = snapshot(*state, Caller({}, {}, &out));
  ASSERT_TRUE(rest) << rest.error();
  out.append(*rest);
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(without_ticket(read_file(path)), without_ticket(*whole));
}

// The account's library holds only mine, while guest_count still counts the guest's two live
// prompts and skips the purged one.
TEST_F(SnapshotTest, SignedInOwnerSeesOwnEntriesAndCountsGuestOnes) {
  add_prompt("guest", "one");
  add_prompt("guest", "two");
  apply("guest", add_prompt("guest", "three"), EntryAction::purge);
  const std::string mine = add_prompt("account-7", "mine");
  with_store([](Store& store) { ASSERT_TRUE(store.set_meta("owner", "account-7")); });

  const nlohmann::json snap = snapshot_json();
  EXPECT_EQ(snap["owner"], "account-7");
  ASSERT_EQ(snap["entries"].size(), 1u);
  EXPECT_EQ(snap["entries"][0]["id"], mine);
  EXPECT_EQ(snap["guest_count"], 2);
}

TEST_F(SnapshotTest, UserRecordIsNullUnlessValidJson) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    nlohmann::json expected;
  };
  // The stored text "null" reads as signed out; anything that does not parse as JSON also gives
  // null, and only a valid record passes through.
  const Case cases[] = {
      {"absent", std::nullopt, nullptr},
      {"signed out", "null", nullptr},
      {"invalid", R"({"email":)", nullptr},
      {"not JSON at all", "abc", nullptr},
      {"record", R"({"email":"x@y.z","id":3})", {{"email", "x@y.z"}, {"id", 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_store([&](Store& store) {
      if (c.stored) {
        ASSERT_TRUE(store.set_meta("user", *c.stored));
      } else {
        // No user row at all is made by deleting it through SQL, since set_meta only writes a
        // value.
        ASSERT_TRUE(execute(StoreConnection::of(store), "DELETE FROM meta WHERE key='user'"));
      }
    });
    EXPECT_EQ(snapshot_json()["user"], c.expected);
  }
}

// A backup_dir set in the settings replaces the default folder in the snapshot.
TEST_F(SnapshotTest, BackupDirIsTheSettingWhenSet) {
  with_store([](Store& store) {
    Settings settings;
    settings.backup_dir = "/somewhere/else";
    ASSERT_TRUE(store.change_settings(settings));
  });
  EXPECT_EQ(snapshot_json()["backup_dir"], "/somewhere/else");
}

// The desktop's chooser of a restore file opens where the backups of the library shown are:
// the folder follows the setting and the owner as each snapshot finds them.
TEST_F(SnapshotTest, TheOwnersBackupsFolderIsKeptForTheRestoreChooser) {
  const std::filesystem::path data = with_store([](Store& store) { return store.data_dir(); });
  // Nothing is kept until the first snapshot sets it.
  EXPECT_EQ(state->backups_folder.get(), std::filesystem::path());
  (void)snapshot_json();
  // The kept folder is the backups root joined with the owner, so "/somewhere/else" and owner
  // account-7 give "/somewhere/else/account-7".
  EXPECT_EQ(state->backups_folder.get(), data / "backups" / "guest");

  with_store([](Store& store) { ASSERT_TRUE(store.set_meta("owner", "account-7")); });
  (void)snapshot_json();
  EXPECT_EQ(state->backups_folder.get(), data / "backups" / "account-7");

  with_store([](Store& store) { ASSERT_TRUE(store.change_backup_dir("/somewhere/else")); });
  (void)snapshot_json();
  EXPECT_EQ(state->backups_folder.get(), std::filesystem::path("/somewhere/else/account-7"));
}

// Advancing the fake clock 30 days turns the trashed entry into a tombstone at snapshot time:
// purged_at is set, the title emptied and it stops counting.
TEST_F(SnapshotTest, ThirtyDaysInTheTrashMakeATombstone) {
  const std::string id = add_prompt("guest", "old");
  apply("guest", id, EntryAction::trash);
  clock.now += std::chrono::days{30};

  const nlohmann::json entry = snapshot_json()["entries"][0];
  EXPECT_TRUE(entry["purged_at"].is_string());
  EXPECT_EQ(entry["title"], "");
  EXPECT_EQ(snapshot_json()["guest_count"], 0);
}

// Another process (the command-line front end, a second copy) writes through a connection of
// its own: the next snapshot shows its change and backs it up.
TEST_F(SnapshotTest, AChangeFromAnotherProcessIsShownAndBackedUp) {
  add_prompt("guest", "mine");
  ASSERT_EQ(snapshot_json()["entries"].size(), 1u);
  // A second Store on the same data directory stands for another process with its own connection.
  auto other = Store::open(dir.path() / "data", clock.clock());
  ASSERT_TRUE(other) << other.error();
  Prompt theirs;
  theirs.title = "theirs";
  theirs.body = "written elsewhere";
  ASSERT_TRUE(other->save(kGuest, theirs));

  const nlohmann::json snap = snapshot_json();
  std::vector<std::string> titles;
  for (const auto& entry : snap["entries"]) titles.push_back(entry["title"]);
  EXPECT_THAT(titles, ::testing::UnorderedElementsAre("mine", "theirs"));
  EXPECT_EQ(snap["guest_count"], 2);
  EXPECT_EQ(snap["warning"], "");
  // Flushing the automatic backup writes it now; its folder is named after the fake clock's day.
  state->auto_backup.flush();
  const std::string backup =
      read_file(dir.path() / "data" / "backups" / "guest" / "2026-03-01" / "prompts.md");
  EXPECT_NE(backup.find("theirs"), std::string::npos);
}

// ---- what a window's page is sent ----

nlohmann::json snapshot_for(AppState& state, const Caller& reader) {
  // Throwing lets the helper return plain json; gtest reports an uncaught exception as a test
  // failure.
  const Result<std::string> text = snapshot(state, reader);
  if (!text) throw std::runtime_error(describe(text.error()));
  return nlohmann::json::parse(*text);
}

using Entries = std::map<std::string, nlohmann::json>;

Entries entries_of(const nlohmann::json& whole) {
  Entries entries;
  // Keyed by id; entries with the same id would keep the last.
  for (const auto& entry : whole["entries"]) entries[entry["id"]] = entry;
  return entries;
}

// What the page does with an answer that carries the changes: the entries it held, made whole.
Entries made_whole(Entries held, const nlohmann::json& changes) {
  // Removals are applied before changes, so an id listed in both ends up present.
  for (const auto& id : changes["removed"]) held.erase(id.get<std::string>());
  for (const auto& entry : changes["changed"]) held[entry["id"]] = entry;
  return held;
}

std::vector<std::string> ids_of(const nlohmann::json& list) {
  std::vector<std::string> ids;
  // Accepts a list of entry objects, as in changed, or of bare id strings, as in removed.
  for (const auto& item : list) ids.push_back(item.is_object() ? item["id"] : item);
  return ids;
}

TEST_F(SnapshotTest, APageHoldingItsWindowsLastSnapshotIsSentOnlyWhatChanged) {
  const std::string kept = add_prompt("guest", "kept");
  const std::string edited = add_prompt("guest", "edited");
  const std::string removed = add_prompt("guest", "removed");
  // A window without a ticket gets every entry, plus a ticket to send next time.
  nlohmann::json answer = snapshot_for(*state, Caller("main"));
  ASSERT_TRUE(answer.contains("entries"));
  Entries held = entries_of(answer);
  auto other = Store::open(dir.path() / "data", clock.clock());
  ASSERT_TRUE(other) << other.error();

  std::string added;
  std::string theirs;
  std::string account;
  // changed is a function because the ids of added and theirs are only known after the step's
  // change runs.
  struct Step {
    const char* name;
    std::function<void()> change;
    std::function<std::vector<std::string>()> changed;
    std::vector<std::string> removed;
  };
  // Steps run in order and build on one another: the thirty days turn edited, trashed in the
  // second step, into a tombstone, so it is sent again.
  const Step steps[] = {
      {"nothing changed", [] {}, [] { return std::vector<std::string>{}; }, {}},
      {"one edited",
       [&] { apply("guest", edited, EntryAction::trash); },
       [&] { return std::vector<std::string>{edited}; },
       {}},
      {"one added",
       [&] { added = add_prompt("guest", "added"); },
       [&] { return std::vector<std::string>{added}; },
       {}},
      {"a row gone",
       [&] {
         with_store([&](Store& store) { ASSERT_TRUE(store.remove_entry("guest", removed)); });
       },
       [] { return std::vector<std::string>{}; },
       {removed}},
      {"thirty days in the trash",
       [&] { clock.now += std::chrono::days{30}; },
       [&] { return std::vector<std::string>{edited}; },
       {}},
      {"another process wrote one",
       [&] {
         Prompt prompt;
         prompt.title = "theirs";
         prompt.body = "written elsewhere";
         auto saved = other->save(kGuest, prompt);
         ASSERT_TRUE(saved) << saved.error();
         theirs = saved->id;
       },
       [&] { return std::vector<std::string>{theirs}; },
       {}},
      {"another process wrote no entry",
       [&] { ASSERT_TRUE(other->set_meta("elsewhere", "1")); },
       [] { return std::vector<std::string>{}; },
       {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    // Each answer's ticket goes into the next call; an answer with a delta carries no entries
    // list.
    answer = snapshot_for(*state, Caller("main", answer["ticket"].get<std::uint64_t>()));
    ASSERT_FALSE(answer.contains("entries"));
    const nlohmann::json& changes = answer["entry_changes"];
    std::vector<std::string> expected = step.changed();
    // changed must arrive sorted by id, so the expected ids are sorted too.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids_of(changes["changed"]), expected);
    EXPECT_EQ(ids_of(changes["removed"]), step.removed);
    held = made_whole(std::move(held), changes);
    // A call naming no window gives the full list to compare against and does not disturb what is
    // remembered for main, since the next step still gets a delta.
    EXPECT_EQ(held, entries_of(snapshot_for(*state, Caller())));
  }

  // Another owner's library: every entry goes and every one of the account's comes.
  account = add_prompt("account-7", "mine");
  // Switching owner must remove every guest id and send the account's entry as changed.
  with_store([](Store& store) { ASSERT_TRUE(store.set_meta("owner", "account-7")); });
  answer = snapshot_for(*state, Caller("main", answer["ticket"].get<std::uint64_t>()));
  EXPECT_EQ(ids_of(answer["entry_changes"]["changed"]), std::vector<std::string>{account});
  EXPECT_EQ(made_whole(std::move(held), answer["entry_changes"]),
            entries_of(snapshot_for(*state, Caller())));
}

TEST_F(SnapshotTest, APageWithoutItsWindowsLastSnapshotIsSentEveryEntry) {
  add_prompt("guest", "one");
  const auto ticket = [](const nlohmann::json& answer) {
    return answer["ticket"].get<std::uint64_t>();
  };
  const nlohmann::json first = snapshot_for(*state, Caller("main"));
  const nlohmann::json second = snapshot_for(*state, Caller("main", ticket(first)));
  ASSERT_TRUE(second.contains("entry_changes"));
  // quick is asked after second, so both windows have a current ticket.
  const nlohmann::json quick = snapshot_for(*state, Caller("quick"));
  // Each page learns its own window's label, which change events name.
  EXPECT_EQ(first["window"], "main");
  EXPECT_EQ(second["window"], "main");
  EXPECT_EQ(quick["window"], "quick");

  const struct {
    const char* name;
    Caller reader;
  } cases[] = {
      {"a page that holds none", Caller("main")},
      {"an answer that was overtaken", Caller("main", ticket(first))},
      {"another window's snapshot", Caller("main", ticket(quick))},
      {"a ticket never given", Caller("main", ticket(quick) + 100)},
      {"a script", Caller({}, ticket(second))},
  };
  // An overtaken ticket, another window's ticket, one never given, and a script without a window
  // even with a valid ticket: each gets the full list and no delta.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json answer = snapshot_for(*state, c.reader);
    EXPECT_EQ(answer["entries"].size(), 1u);
    EXPECT_FALSE(answer.contains("entry_changes"));
  }
  // Each window has its own: the quick window's page still holds its last.
  EXPECT_TRUE(snapshot_for(*state, Caller("quick", ticket(quick))).contains("entry_changes"));
}

// A client naming ever new windows cannot make the core keep a list for each: past the
// windows kept, the one answered longest ago is forgotten, and its page gets every entry.
TEST_F(SnapshotTest, OnlyTheWindowsAnsweredLastAreRemembered) {
  add_prompt("guest", "one");
  std::vector<std::uint64_t> tickets;
  // The loop runs kWindowsKept + 1 times, one window more than is kept, and window-0 is answered
  // first.
  for (std::size_t i = 0; i <= SentEntries::kWindowsKept; ++i) {
    tickets.push_back(
        snapshot_for(*state, Caller("window-" + std::to_string(i)))["ticket"].get<std::uint64_t>());
  }
  // Asking for the oldest first matters: remembering window-0 again pushes out the next oldest,
  // not the newest, so the newest still gets a delta.
  const nlohmann::json oldest = snapshot_for(*state, Caller("window-0", tickets.front()));
  EXPECT_EQ(oldest["entries"].size(), 1u);
  const nlohmann::json newest = snapshot_for(
      *state, Caller("window-" + std::to_string(SentEntries::kWindowsKept), tickets.back()));
  EXPECT_TRUE(newest.contains("entry_changes"));
}

TEST_F(SnapshotTest, BrokenMutexesEndTheSnapshotWithTheirMessage) {
  {
    // Each block breaks one mutex by throwing while it is held; the snapshot must then return an
    // error instead of throwing.
    break_by_throwing_inside(state->status);
    const Result<std::string> text = snapshot(*state);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().code, ErrorCode::status_unavailable);
  }
  {
    break_by_throwing_inside(state->store);
    const Result<std::string> text = snapshot(*state);
    ASSERT_FALSE(text);
    EXPECT_EQ(said(text.error()), "数据库暂不可用，请重新启动应用");
  }
}

}  // namespace
}  // namespace lanjian::testing
