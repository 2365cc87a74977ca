/*
 * Tests the backup-related actions: export, backup, open-backups, choose-backup, import,
 * before-update and update-compatible, plus the automatic backup a snapshot triggers. The fake
 * shell stands in for the platform: tests queue dialog answers and read back proposed file names,
 * folder-picker titles, opened paths and events. The fixture's manual clock fixes the day and
 * time, so backup folder names can be predicted. Tests that need more than one timestamped folder
 * move the clock forward first. A backup root under a plain file makes writes fail with ENOTDIR.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "failure_text.h"

namespace lanjian::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Returns 0 for a missing folder, otherwise the number of entries directly inside it.
std::size_t count_in(const fs::path& folder) {
  if (!fs::exists(folder)) return 0;
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class BackupActionsTest : public AppFixture {
 protected:
  fs::path data_dir() { return dir.path() / "data"; }
  fs::path guest_backups() { return data_dir() / "backups" / "guest"; }

  // Records a failed call but returns null JSON instead of throwing, so the rest of the test still
  // runs.
  json call_json(std::string_view action, std::optional<std::string_view> payload = std::nullopt) {
    Result<std::string> answer = call(action, payload);
    EXPECT_TRUE(answer) << action << ": " << answer.error();
    return answer ? json::parse(*answer) : json();
  }

  // The reverse of call_json: an unexpected success is recorded and answers an empty string.
  std::string call_error(std::string_view action,
                         std::optional<std::string_view> payload = std::nullopt) {
    Result<std::string> answer = call(action, payload);
    EXPECT_FALSE(answer) << action << " answered " << *answer;
    return answer ? std::string() : said(answer.error());
  }

  // The text the store itself exports for the guest; it is the reference the export action's file
  // must equal. Empty ids means every prompt.
  std::string export_text(const std::vector<std::string>& ids = {}) {
    return with_store([&](Store& store) {
      auto text = store.export_text("guest", ids);
      if (!text) throw std::runtime_error(describe(text.error()));
      return *text;
    });
  }

  void set_backup_dir(const fs::path& folder) {
    with_store([&](Store& store) { ASSERT_TRUE(store.change_backup_dir(folder.string())); });
  }

  // A backup root that no one can create, not even root: its parent is a plain file.
  fs::path unwritable_root() {
    // Creates (or truncates) an empty plain file, so any path below it fails with ENOTDIR; calling
    // this twice gives the same path.
    std::ofstream(dir.path() / "file") << "";
    return dir.path() / "file" / "backups";
  }
};

// Only the exact lowercase "txt" picks the .txt name. A format or ids of the wrong type is
// ignored. An ids array holding a non-string falls back to every prompt. An unknown id leaves only
// the header.
TEST_F(BackupActionsTest, ExportWritesTheReadableTextWhereTheUserChose) {
  const std::string first = add_prompt("guest", "first");
  add_prompt("guest", "second");
  const std::string everything = export_text();
  const std::string only_first = export_text({first});
  const std::string header = "# 岚笺\n\n";

  const struct {
    std::optional<std::string> payload;
    std::string proposed;
    std::string content;
  } cases[] = {
      {std::nullopt, "岚笺-2026-03-01.md", everything},
      {R"({"format":"txt"})", "岚笺-2026-03-01.txt", everything},
      {R"({"format":"TXT"})", "岚笺-2026-03-01.md", everything},
      {R"({"format":5,"ids":"abc"})", "岚笺-2026-03-01.md", everything},
      {R"({"ids":[")" + first + R"(",5]})", "岚笺-2026-03-01.md", everything},
      {R"({"ids":[")" + first + R"("],"format":"txt"})", "岚笺-2026-03-01.txt", only_first},
      {R"({"ids":["nothing"]})", "岚笺-2026-03-01.md", header},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.value_or("no payload"));
    // Each round uses a new file pre-filled with longer text, so matching content proves the
    // export replaces the file instead of overwriting part of it.
    const fs::path chosen = dir.path() / ("export-" + std::to_string(++round));
    std::ofstream(chosen) << "an older file that is much longer than any export";
    shell.queue_dialog_answer(chosen.string());
    shell.proposed_names.clear();

    EXPECT_EQ(call_json("export", c.payload), json::parse(R"({"saved":true})"));
    EXPECT_EQ(shell.proposed_names, std::vector<std::string>{c.proposed});
    EXPECT_EQ(read_file(chosen), c.content);
  }
  // Exporting changes no data, so the windows are told nothing.
  EXPECT_TRUE(shell.events.empty());
}

TEST_F(BackupActionsTest, ACancelledExportWritesNothing) {
  add_prompt("guest", "first");
  // With no queued answer, the save dialog counts as cancelled: a name was still proposed, but
  // nothing is saved.
  EXPECT_EQ(call_json("export"), json::parse(R"({"saved":false})"));
  EXPECT_EQ(shell.proposed_names.size(), 1u);
  EXPECT_TRUE(shell.events.empty());
}

TEST_F(BackupActionsTest, ExportReportsAFailedWrite) {
  const fs::path chosen = unwritable_root() / "out.md";
  shell.queue_dialog_answer(chosen.string());
  // The error is the system message for ENOTDIR, then ": ", then the chosen path.
  EXPECT_EQ(call_error("export"), std::string(std::strerror(ENOTDIR)) + ": " + chosen.string());
}

// Just after midnight in Shanghai it is still the previous day in UTC.
TEST_F(BackupActionsTest, TheProposedNameCarriesTheUtcDate) {
  // TZ is saved and restored afterwards, so the zone change cannot leak into later tests.
  const char* saved_zone = getenv("TZ");
  const std::string previous = saved_zone ? saved_zone : "";
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  // 16:30 UTC is 00:30 of the next day at UTC+8; the proposed name must keep the UTC day.
  clock.now = std::chrono::sys_days{std::chrono::year{2026} / 2 / 28} + 16h + 30min;

  // The answer is ignored; only the proposed name matters here.
  static_cast<void>(call("export"));

  if (saved_zone) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(shell.proposed_names, std::vector<std::string>{"岚笺-2026-02-28.md"});
}

// While the user looks at a dialog, every other call must get the store.
TEST_F(BackupActionsTest, DialogsNeverOpenWithTheStoreHeld) {
  std::vector<bool> store_free;
  std::vector<std::future<bool>> waiting;
  // Runs while each dialog is open: another thread tries to take the store. If the store were
  // held, this would not finish within five seconds and would record false.
  shell.during_dialog = [&] {
    waiting.push_back(std::async(std::launch::async, [this] { return bool(locked(*state)); }));
    store_free.push_back(waiting.back().wait_for(5s) == std::future_status::ready);
  };
  ASSERT_TRUE(call("export"));
  ASSERT_TRUE(call("choose-backup"));
  EXPECT_EQ(store_free, (std::vector<bool>{true, true}));
}

TEST_F(BackupActionsTest, BackupAnswersTheNewFolder) {
  add_prompt("guest", "first");
  const json answer = call_json("backup");
  const fs::path folder = answer.at("path").get<std::string>();
  // The manual backup's folder is named by the clock's date and time down to nanoseconds.
  EXPECT_EQ(folder, guest_backups() / "2026-03-01_09-00-00-000000000");
  EXPECT_NE(read_file(folder / "prompts.md").find("## first"), std::string::npos);
  EXPECT_TRUE(fs::exists(folder / "restore.json"));
  EXPECT_TRUE(shell.events.empty());

  set_backup_dir(unwritable_root());
  // rfind with position 0 tests that the message starts with the ENOTDIR text.
  EXPECT_EQ(call_error("backup").rfind(std::strerror(ENOTDIR), 0), 0u);
}

TEST_F(BackupActionsTest, OpenBackupsCreatesAndOpensTheRoot) {
  EXPECT_EQ(call_json("open-backups"), json::parse(R"({"ok":true})"));
  EXPECT_TRUE(fs::is_directory(data_dir() / "backups"));
  // Only the root is created; the owner's folder is made when a backup is written.
  EXPECT_FALSE(fs::exists(guest_backups()));  // the root, not the owner's folder
  EXPECT_EQ(shell.opened, std::vector<std::string>{(data_dir() / "backups").string()});

  const fs::path nested = dir.path() / "a" / "b" / "c";
  set_backup_dir(nested);
  ASSERT_TRUE(call("open-backups"));
  EXPECT_TRUE(fs::is_directory(nested));

  shell.set_failure("open", "no handler for folders");
  // The shell's own failure text is passed through unchanged.
  EXPECT_EQ(call_error("open-backups"), "no handler for folders");

  set_backup_dir(unwritable_root());
  EXPECT_EQ(call_error("open-backups"),
            std::string(std::strerror(ENOTDIR)) + ": " + unwritable_root().string());
}

TEST_F(BackupActionsTest, ChooseBackupStoresThePickedFolderOnly) {
  // Without a queued answer the setting stays empty, and backup_dir reports the default root under
  // data.
  const json unchanged = call_json("choose-backup");
  EXPECT_EQ(unchanged.at("backup_dir"), (data_dir() / "backups").string());
  EXPECT_EQ(unchanged.at("settings").at("backup_dir"), "");
  EXPECT_EQ(shell.folder_titles, std::vector<std::string>{"选择备份目录"});

  const fs::path picked = dir.path() / "picked";
  shell.queue_dialog_answer(picked.string());
  const json chosen = call_json("choose-backup");
  EXPECT_EQ(chosen.at("backup_dir"), picked.string());
  EXPECT_EQ(chosen.at("settings").at("backup_dir"), picked.string());
  EXPECT_EQ(chosen.at("settings").at("theme"), "system");
  // The picked folder is only stored; it is not created until a backup needs it.
  EXPECT_FALSE(fs::exists(picked));
  EXPECT_TRUE(shell.events.empty());
  EXPECT_EQ(chosen.at("status"), "local");
}

TEST_F(BackupActionsTest, ThePickersTitleFollowsTheLanguage) {
  with_store([](Store& store) {
    Settings english;
    english.locale = "en";
    ASSERT_TRUE(store.change_settings(english));
  });
  call_json("choose-backup");
  EXPECT_EQ(shell.folder_titles, std::vector<std::string>{"Choose a backup folder"});
}

// The backup file is edited so one prompt has a changed title and a copy with an unknown id is
// added. The count of 2 is the changed prompt and the new one. The four entries are the two
// originals, a conflict copy pointing at the edited id, and the new prompt.
TEST_F(BackupActionsTest, ImportMergesABackupAndAnswersTheCount) {
  const std::string id = add_prompt("guest", "first");
  add_prompt("guest", "second");
  const fs::path folder = call_json("backup").at("path").get<std::string>();
  json file = json::parse(read_file(folder / "restore.json"));
  for (json& p : file.at("prompts")) {
    if (p.at("id") == id) p["title"] = "first, changed elsewhere";
  }
  file["prompts"].push_back(file["prompts"][0]);
  file["prompts"].back()["id"] = "unknown-here";
  // Moves the clock so the import's own backup folder gets a name different from the first
  // backup's.
  clock.now += 1s;

  EXPECT_EQ(call_json("import", file.dump()), json::parse(R"({"count":2})"));

  const json after = snapshot_json();
  state->auto_backup.flush();
  ASSERT_EQ(after.at("entries").size(), 4u);
  int conflicts = 0;
  for (const json& entry : after.at("entries")) conflicts += entry.at("conflict_of") == id;
  EXPECT_EQ(conflicts, 1);
  EXPECT_EQ(count_in(guest_backups()), 3u);  // ours, the one import took first, the snapshot's
  EXPECT_TRUE(shell.events.empty());
  EXPECT_EQ(after.at("status"), "local");
}

// Each payload is refused before anything is written: a float or string version, a prompt missing
// its title, or 10,001 prompts. No backups folder exists afterwards.
TEST_F(BackupActionsTest, ImportRefusesBeforeTouchingTheDisk) {
  json too_many = {{"format", "tavrin-vault"}, {"version", 1}, {"prompts", json::array()}};
  const json one = {{"id", "a"},         {"title", "t"},     {"body", "b"}, {"tags", json::array()},
                    {"created_at", "c"}, {"updated_at", "u"}};
  for (int i = 0; i < 10'001; ++i) too_many["prompts"].push_back(one);

  const struct {
    std::string payload;
    std::string message;
  } cases[] = {
      {R"({"format":"tavrin-vault","version":1.0,"prompts":[]})",
       "请选择岚笺备份中的 restore.json"},
      {R"({"format":"tavrin-vault","version":"1","prompts":[]})",
       "请选择岚笺备份中的 restore.json"},
      {R"({"format":"tavrin-vault","version":1,"prompts":[{"id":"a"}]})", "missing field `title`"},
      {too_many.dump(), "备份条目过多"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(call_error("import", c.payload), c.message);
  }
  EXPECT_FALSE(fs::exists(data_dir() / "backups"));
}

TEST_F(BackupActionsTest, BeforeUpdateBacksUpAGuestEvenWithPendingChanges) {
  // A guest with pending changes is still backed up, and the database is copied beside the data.
  add_prompt("guest", "pending");
  EXPECT_EQ(call_json("before-update"), json::parse(R"({"ok":true})"));
  EXPECT_EQ(count_in(guest_backups()), 1u);
  EXPECT_TRUE(fs::exists(data_dir() / "vault-before-update.sqlite3"));
  EXPECT_TRUE(shell.events.empty());
}

TEST_F(BackupActionsTest, BeforeUpdateRefusesASignedInOwnerWithPendingChanges) {
  // An account owner with rows awaiting upload is refused, and neither a backup nor a database
  // copy is made.
  with_store([](Store& store) { ASSERT_TRUE(store.set_meta("owner", "user-1")); });
  add_prompt("user-1", "pending");
  EXPECT_EQ(call_error("before-update"), "请先同步待上传内容，再安装更新。");
  EXPECT_FALSE(fs::exists(data_dir() / "backups"));
  EXPECT_FALSE(fs::exists(data_dir() / "vault-before-update.sqlite3"));
}

// Folders whose names sort after a new backup's (the user's own here) once made retention
// remove that backup in the same call, which still answered success: an update then went
// ahead with no backup taken.
TEST_F(BackupActionsTest, EveryBackupAnActionTakesIsKept) {
  // Thirty user folders whose names sort after names that start with a digit, as the timestamped
  // backup folders do.
  for (int i = 0; i < 30; ++i)
    fs::create_directories(guest_backups() / ("notes-" + std::to_string(i)));
  const struct {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"backup", [&] { call_json("backup"); }},
      {"before-update",
       [&] { EXPECT_EQ(call_json("before-update"), json::parse(R"({"ok":true})")); }},
      {"import",
       [&] {
         EXPECT_EQ(call_json("import", R"({"format":"tavrin-vault","version":1,"prompts":[]})"),
                   json::parse(R"({"count":0})"));
       }},
      {"the snapshot after a change",
       [&] {
         add_prompt("guest", "changed");
         EXPECT_EQ(snapshot_json().at("warning"), "");
         state->auto_backup.flush();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folders present before each case; exactly one new folder, holding both files, must
    // appear after it.
    const std::set<fs::path> before{fs::directory_iterator(guest_backups()),
                                    fs::directory_iterator()};
    // Advances the clock so each case's timestamped folder name differs from the last.
    clock.now += 1s;
    c.run();
    std::vector<fs::path> added;
    for (const auto& entry : fs::directory_iterator(guest_backups())) {
      if (!before.contains(entry.path())) added.push_back(entry.path());
    }
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(fs::exists(added[0] / "prompts.md"));
    EXPECT_TRUE(fs::exists(added[0] / "restore.json"));
  }
}

// Only an integer linux value above 0 is compared: the answer then adds the current major version,
// 6 from "6.1.0-test", and the required one. Any other value, or a missing linux key, answers
// compatible alone. An unreadable OS text counts as major 0.
TEST_F(BackupActionsTest, UpdateCompatibleComparesMajorVersionsOfThisSystem) {
  const struct {
    std::string os_text;
    std::optional<std::string> payload;
    std::string answer;
  } cases[] = {
      {"6.1.0-test", std::nullopt, R"({"compatible":true})"},
      {"6.1.0-test", R"({})", R"({"compatible":true})"},
      {"6.1.0-test", R"({"linux":"6.1"})", R"({"compatible":true})"},
      {"6.1.0-test", R"({"linux":0})", R"({"compatible":true})"},
      {"6.1.0-test", R"({"linux":-1})", R"({"compatible":true})"},
      {"6.1.0-test", R"({"linux":5.0})", R"({"compatible":true})"},
      {"6.1.0-test", R"({"macos":99})", R"({"compatible":true})"},
      {"6.1.0-test", R"({"linux":6})", R"({"compatible":true,"current":6,"required":6})"},
      {"6.1.0-test", R"({"linux":7,"macos":1})",
       R"({"compatible":false,"current":6,"required":7})"},
      {"unknown", R"({"linux":1})", R"({"compatible":false,"current":0,"required":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.value_or("no payload"));
    shell.os.text = c.os_text;
    const Result<std::string> answer = call("update-compatible", c.payload);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.answer);
  }
}

// The automatic backup is skipped while the content is unchanged since the last one: deleting the
// day's folder and taking a new snapshot does not bring it back. New content writes the same day's
// folder again.
TEST_F(BackupActionsTest, TheSnapshotBacksUpAChangedLibraryOncePerContent) {
  add_prompt("guest", "first");
  const json first = snapshot_json();
  EXPECT_EQ(first.at("warning"), "");
  state->auto_backup.flush();
  const fs::path day = guest_backups() / "2026-03-01";
  EXPECT_NE(read_file(day / "prompts.md").find("## first"), std::string::npos);

  fs::remove_all(day);
  EXPECT_EQ(snapshot_json().at("warning"), "");
  state->auto_backup.flush();
  EXPECT_FALSE(fs::exists(day));

  add_prompt("guest", "second");
  EXPECT_EQ(snapshot_json().at("warning"), "");
  state->auto_backup.flush();
  EXPECT_NE(read_file(day / "prompts.md").find("## second"), std::string::npos);
}

// With backups off, no folder is created, even under an unusable path.
TEST_F(BackupActionsTest, TheSnapshotSkipsTheBackupWhenItIsOff) {
  with_store([](Store& store) {
    Settings settings;
    settings.backup = false;
    settings.backup_dir = "/nonexistent/never/created";
    ASSERT_TRUE(store.change_settings(settings));
  });
  add_prompt("guest", "first");
  EXPECT_EQ(snapshot_json().at("warning"), "");
  state->auto_backup.flush();
  EXPECT_FALSE(fs::exists(data_dir() / "backups"));
}

TEST_F(BackupActionsTest, AFailedAutomaticBackupIsAWarningNotAFailure) {
  set_backup_dir(unwritable_root());
  add_prompt("guest", "first");
  // The backup is written after the answer; the snapshot after it shows its failure.
  EXPECT_EQ(snapshot_json().at("warning"), "");
  state->auto_backup.flush();
  const json answer = snapshot_json();
  // The owner's folder is the first that cannot be made.
  const fs::path owner_folder = unwritable_root() / "guest";
  // The warning names the owner's folder, the first path that cannot be created, inside the fixed
  // text around it; the entries are still answered.
  EXPECT_EQ(answer.at("warning"), "自动备份失败：路径中有一项不是文件夹：" + owner_folder.string() +
                                      "。请检查备份目录，或从设置手动备份。");
  EXPECT_EQ(answer.at("entries").size(), 1u);
  EXPECT_EQ(answer.at("backup_dir"), unwritable_root().string());
}

}  // namespace
}  // namespace lanjian::testing
