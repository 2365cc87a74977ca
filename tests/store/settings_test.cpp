/*
 * Tests the store's settings record, held as JSON text under the meta key "settings". Reading
 * gives the default Settings when nothing is stored or when the stored text is not a complete,
 * well-typed object, and it leaves the stored text as it was. A complete record is read as stored,
 * even with values that a change would refuse. change_settings checks theme, locale, update mode
 * and after_pick against fixed lists before writing a compact record. change_backup_dir replaces
 * only the folder and does not check the rest.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "failure_text.h"
#include "store/store.h"
#include "store_fixture.h"
#include "support/store_connection.h"

namespace lanjian {
namespace {

using testing::exec_raw;

// The single message returned for any refused change.
constexpr const char* kInvalid = "无效设置";

class SettingsStore : public testing::StoreTest {
 protected:
  // The raw text under the settings key, bypassing the settings parser, or nothing if the key was
  // never written.
  std::optional<std::string> stored_text() { return store().meta("settings").value(); }
};

// With nothing stored, settings() returns the defaults without writing them, which the last check
// shows.
TEST_F(SettingsStore, NewDatabaseReadsTheDefaultsWithoutWritingThem) {
  const auto read = store().settings();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, Settings{});
  EXPECT_TRUE(read->tray);
  EXPECT_EQ(read->update_mode, "download");
  EXPECT_TRUE(read->backup);
  EXPECT_EQ(read->backup_dir, "");
  EXPECT_EQ(read->theme, "system");
  EXPECT_EQ(read->locale, "zh");
  EXPECT_FALSE(stored_text());
}

TEST_F(SettingsStore, UnusableStoredTextReadsAsTheWholeDefaultRecordAndStays) {
  // Each case lacks a field, has a wrongly typed field, has trailing text or is not an object. Any
  // of these gives the whole default record; readable fields such as tray false in the first case
  // are not merged in.
  const std::string cases[] = {
      R"({"tray":false})",
      R"({"tray":false,"update_mode":"manual","backup":false,"backup_dir":"/b","theme":"dark"})",
      R"({"tray":"no","update_mode":"manual","backup":false,"backup_dir":"/b","theme":"dark",)"
      R"("locale":"en"})",
      R"({"tray":false,"update_mode":"manual","backup":false,"backup_dir":"/b","theme":"dark",)"
      R"("locale":"en"} trailing)",
      "not json",
      "",
      "[]",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(store().set_meta("settings", text));
    const auto read = store().settings();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, Settings{});
    EXPECT_EQ(stored_text(), text);
  }
}

// This record has no after_pick, yet it reads. Extra keys are ignored, and values outside the
// change lists ("fr", "blue", "weekly") are kept as stored.
TEST_F(SettingsStore, StoredRecordReadsAsStoredEvenOutsideTheLists) {
  ASSERT_TRUE(store().set_meta(
      "settings", R"({"locale":"fr","theme":"blue","extra":1,"backup_dir":"/岚","backup":false,)"
                  R"("update_mode":"weekly","tray":false})"));
  const auto read = store().settings();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (Settings{false, "weekly", false, "/岚", "blue", "fr"}));
}

TEST_F(SettingsStore, ChangeWritesTheCompactRecordAndDropsExtraKeys) {
  ASSERT_TRUE(store().set_meta(
      "settings",
      R"({"tray":true,"update_mode":"download","backup":true,"backup_dir":"","theme":"system",)"
      R"("locale":"zh","extra":"gone"})"));
  Settings changed = store().settings().value();
  changed.theme = "dark";
  // The written record has a fixed key order, no spaces and no extra key. It includes after_pick
  // as "paste" although the stored text had none, which shows that the missing field read as that
  // default.
  ASSERT_TRUE(store().change_settings(changed));
  EXPECT_EQ(stored_text(), R"({"tray":true,"update_mode":"download","backup":true,"backup_dir":"",)"
                           R"("theme":"dark","locale":"zh","after_pick":"paste"})");
  EXPECT_EQ(store().settings().value(), changed);
}

TEST_F(SettingsStore, ChangeChecksTheThreeListsExactly) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
    bool accepted;
  };
  // Accepted here: update modes download, notify and manual; themes system, light and dark;
  // locales zh and en; after_pick paste and copy. Matching is exact, so a different case, a region
  // suffix, a trailing space or an empty string is refused. backup_dir is taken as given.
  const Case cases[] = {
      {"defaults", [](Settings&) {}, true},
      {"notify, light, en", [](Settings& s) { s = {false, "notify", false, "", "light", "en"}; },
       true},
      {"manual and dark", [](Settings& s) { s = {true, "manual", true, "x", "dark", "zh"}; }, true},
      {"any backup folder", [](Settings& s) { s.backup_dir = " /tmp/岚 \n"; }, true},
      {"theme blue", [](Settings& s) { s.theme = "blue"; }, false},
      {"locale EN", [](Settings& s) { s.locale = "EN"; }, false},
      {"locale zh-CN", [](Settings& s) { s.locale = "zh-CN"; }, false},
      {"locale with a space", [](Settings& s) { s.locale = "zh "; }, false},
      {"empty theme", [](Settings& s) { s.theme = ""; }, false},
      {"update mode auto", [](Settings& s) { s.update_mode = "auto"; }, false},
      {"update mode Download", [](Settings& s) { s.update_mode = "Download"; }, false},
      {"copy only after a pick", [](Settings& s) { s.after_pick = "copy"; }, true},
      {"after a pick: type", [](Settings& s) { s.after_pick = "type"; }, false},
      {"after a pick: empty", [](Settings& s) { s.after_pick = ""; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case first stores a distinct non-default record, so a refusal can be seen to leave that
    // stored text untouched.
    const Settings kept{false, "notify", false, "/kept", "light", "en"};
    ASSERT_TRUE(store().change_settings(kept));
    const auto kept_text = stored_text();

    Settings changed;
    c.change(changed);
    const auto done = store().change_settings(changed);
    if (c.accepted) {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(store().settings().value(), changed);
      // settings_text gives the exact text that a change is expected to store for a record.
      EXPECT_EQ(stored_text(), settings_text(changed));
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(said(done.error()), kInvalid);
      EXPECT_EQ(stored_text(), kept_text);
    }
  }
}

TEST_F(SettingsStore, StoredBlueIsReadButAChangeKeepingItIsRefused) {
  ASSERT_TRUE(store().set_meta("settings", R"({"tray":true,"update_mode":"download","backup":true,)"
                                           R"("backup_dir":"","theme":"blue","locale":"zh"})"));
  // The stored theme "blue" reads as it is. change_settings checks the whole record, so a change
  // of tray alone is refused and the stored tray stays true.
  Settings current = store().settings().value();
  EXPECT_EQ(current.theme, "blue");
  current.tray = false;
  const auto done = store().change_settings(current);
  ASSERT_FALSE(done);
  EXPECT_EQ(said(done.error()), kInvalid);
  EXPECT_TRUE(store().settings().value().tray);
}

TEST_F(SettingsStore, PickingABackupFolderWithNothingStoredWritesDefaultsAndThePath) {
  // Nothing is stored yet, so the defaults are written together with the new path.
  ASSERT_TRUE(store().change_backup_dir("/home/me/岚 backups"));
  Settings expected;
  expected.backup_dir = "/home/me/岚 backups";
  EXPECT_EQ(stored_text(), settings_text(expected));
}

TEST_F(SettingsStore, PickingABackupFolderKeepsTheRestWithoutCheckingIt) {
  ASSERT_TRUE(store().set_meta("settings", R"({"tray":false,"update_mode":"weekly","backup":false,)"
                                           R"("backup_dir":"/old","theme":"blue","locale":"en"})"));
  // Unlike change_settings, this keeps "blue" and "weekly" without checking them.
  ASSERT_TRUE(store().change_backup_dir("/new"));
  EXPECT_EQ(store().settings().value(), (Settings{false, "weekly", false, "/new", "blue", "en"}));

  // A record with only tray reads as the defaults, so the new folder is written onto a default
  // record and the stored tray false is lost.
  ASSERT_TRUE(store().set_meta("settings", R"({"tray":false})"));
  ASSERT_TRUE(store().change_backup_dir("/newer"));
  Settings expected;
  expected.backup_dir = "/newer";
  EXPECT_EQ(store().settings().value(), expected);
}

TEST_F(SettingsStore, DatabaseErrorsAreReported) {
  // Without the meta table, each of the three calls returns SQLite's own message rather than
  // falling back to the defaults.
  exec_raw(StoreConnection::of(store()), "DROP TABLE meta");
  const auto read = store().settings();
  ASSERT_FALSE(read);
  EXPECT_EQ(said(read.error()), "no such table: meta");
  const auto changed = store().change_settings(Settings{});
  ASSERT_FALSE(changed);
  EXPECT_EQ(said(changed.error()), "no such table: meta");
  const auto picked = store().change_backup_dir("/x");
  ASSERT_FALSE(picked);
  EXPECT_EQ(said(picked.error()), "no such table: meta");
}

}  // namespace
}  // namespace lanjian
