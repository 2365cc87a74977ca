/*
 * Tests of the store's backups, each run against a temporary data directory and a clock the
 * fixture sets through time_. Every test calls Store::backup for an owner and then inspects the
 * owner's folder under data/backups and the meta keys "backup-content:<owner>" and
 * "backup-day:<owner>". Manual backups go to a folder named by UTC time down to nanoseconds, and
 * automatic ones to one folder per UTC day; an automatic backup is skipped when the recorded
 * fingerprint still matches. Planted folders let retention be checked against its limit of thirty
 * complete backups. Other tests imitate a full disk, links in the folder, two stores at once, an
 * unusable root and an unreadable row.
 */
#include "store/backup.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "backup_fixture.h"
#include "base/json_value.h"
#include "base/siphash.h"
#include "store/restore_file.h"

namespace lanjian {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kMorning;
using testing::prompt;
using testing::read_file;
using testing::write_file;

// Helpers that read back what a backup left behind. The meta and backup wrappers record a test
// failure and answer an empty value, so a test can go on checking the rest.
class BackupTest : public testing::LibraryTest {
 protected:
  fs::path owner_folder(std::string_view owner = "guest") {
    // The default backup root. Tests that change the backup folder build their expected paths
    // themselves.
    return dir_.path() / "data" / "backups" / owner;
  }

  std::vector<std::string> folder_names(std::string_view owner = "guest") {
    std::vector<std::string> names;
    // A missing folder gives an empty list rather than an exception from directory_iterator, so
    // tests that expect no backups at all still run.
    if (!fs::exists(owner_folder(owner))) return names;
    for (const auto& entry : fs::directory_iterator(owner_folder(owner))) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator order is unspecified. Sorting makes comparisons with expected vectors
    // stable and puts the timestamp-named folders in time order.
    std::sort(names.begin(), names.end());
    return names;
  }

  // A complete backup of the form this program writes, with a content of its own.
  std::string plant_backup(const std::string& name, std::string_view owner = "guest",
                           std::optional<fs::path> owner_folder_path = std::nullopt) {
    // owner_folder_path lets a backup be planted outside the root, for example inside a symlink's
    // target.
    const fs::path folder = owner_folder_path.value_or(owner_folder(owner)) / name;
    fs::create_directories(folder);
    // Both files are present, so the folder counts as a complete backup for retention.
    write_file(folder / "prompts.md", "# 岚笺\n\n");
    write_file(folder / "restore.json", restore_document({}, "2026-01-01T00:00:00.000Z"));
    return name;
  }

  static std::string day_name(int month, int day) {
    char name[32];  // room for any int, which the compiler cannot rule out
    // For example, day_name(2, 5) gives "2026-02-05". Zero padding makes these names sort in date
    // order.
    std::snprintf(name, sizeof name, "2026-%02d-%02d", month, day);
    return name;
  }

  // A manual backup's name on `day`, `minute` minutes after 09:00.
  static std::string manual_name(const std::string& day, int minute) {
    char time[32];
    // For example, manual_name("2026-02-01", 7) gives "2026-02-01_09-07-00-000000000", the same
    // shape as the manual folders the program names.
    std::snprintf(time, sizeof time, "_09-%02d-00-000000000", minute);
    return day + time;
  }

  static std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    // The error_code overload turns a missing folder into an empty listing instead of an
    // exception.
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(folder, missing)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The names of the owner's folders that hold both files.
  std::vector<std::string> complete_backups(std::string_view owner = "guest") {
    std::vector<std::string> names;
    for (const std::string& name : folder_names(owner)) {
      const fs::path folder = owner_folder(owner) / name;
      if (fs::is_regular_file(folder / "prompts.md") &&
          fs::is_regular_file(folder / "restore.json")) {
        names.push_back(name);
      }
    }
    return names;
  }

  std::optional<std::string> meta(const std::string& key) {
    auto value = store().meta(key);
    // A failed Result is a test failure. An empty optional only means the key was never set.
    EXPECT_TRUE(value) << value.error();
    return value ? *value : std::nullopt;
  }

  fs::path backup(BackupKind kind, std::string_view owner = "guest") {
    auto folder = store().backup(owner, kind);
    EXPECT_TRUE(folder) << folder.error();
    return folder ? *folder : fs::path();
  }

  // A prompt with every optional member, a trashed conflict copy without tags, a tombstone.
  void put_small_library() {
    Prompt first = prompt("a-1", "Hello \"world\"", "line1\nline2\t", {"写作", "x"});
    first.last_used_at = "2026-01-03T00:00:00.000Z";
    first.revision = 3;
    put(first);
    Prompt copy = prompt("b-2", "", "正文");
    copy.deleted_at = "2026-02-01T00:00:00.000Z";
    copy.conflict_of = "a-1";
    // Stored with operation id "op-1", so this row is pending. The tombstone below is left out of
    // both backup files, as the expected texts show.
    put(copy, "guest", "op-1");
    Prompt tombstone = prompt("c-3", "", "");
    tombstone.deleted_at = tombstone.purged_at = "2026-02-02T00:00:00.000Z";
    put(tombstone);
  }
};

// Keys in alphabetical order, two-space indents and no trailing newline. created_at keeps only
// milliseconds of the clock's 123456789 ns, giving .123Z, and the purged c-3 does not appear.
constexpr const char* kSmallRestoreFile = R"json({
  "created_at": "2026-03-01T10:00:00.123Z",
  "format": "tavrin-vault",
  "prompts": [
    {
      "body": "line1\nline2\t",
      "conflict_of": null,
      "created_at": "2026-01-01T00:00:00.000Z",
      "deleted_at": null,
      "id": "a-1",
      "last_used_at": "2026-01-03T00:00:00.000Z",
      "purged_at": null,
      "revision": 3,
      "tags": [
        "写作",
        "x"
      ],
      "title": "Hello \"world\"",
      "updated_at": "2026-01-02T00:00:00.000Z"
    },
    {
      "body": "正文",
      "conflict_of": "a-1",
      "created_at": "2026-01-01T00:00:00.000Z",
      "deleted_at": "2026-02-01T00:00:00.000Z",
      "id": "b-2",
      "last_used_at": null,
      "purged_at": null,
      "revision": 0,
      "tags": [],
      "title": "",
      "updated_at": "2026-01-02T00:00:00.000Z"
    }
  ],
  "version": 1
})json";

// The compact field-order text the fingerprint covers, written out by hand.
constexpr const char* kSmallFingerprintText =
    R"json([{"id":"a-1","title":"Hello \"world\"","body":"line1\nline2\t","tags":["写作","x"],)json"
    R"json("created_at":"2026-01-01T00:00:00.000Z","updated_at":"2026-01-02T00:00:00.000Z",)json"
    R"json("last_used_at":"2026-01-03T00:00:00.000Z","deleted_at":null,"purged_at":null,)json"
    R"json("conflict_of":null,"revision":3},{"id":"b-2","title":"","body":"正文","tags":[],)json"
    R"json("created_at":"2026-01-01T00:00:00.000Z","updated_at":"2026-01-02T00:00:00.000Z",)json"
    R"json("last_used_at":null,"deleted_at":"2026-02-01T00:00:00.000Z","purged_at":null,)json"
    R"json("conflict_of":"a-1","revision":0}])json";

TEST_F(BackupTest, AManualBackupWritesBothFilesAndTheBookkeeping) {
  put_small_library();
  // The nanosecond offset shows that the folder name keeps all nine digits while restore.json
  // keeps three.
  time_ = kMorning + 123'456'789ns;

  const fs::path folder = backup(BackupKind::manual);

  EXPECT_EQ(folder, owner_folder() / "2026-03-01_10-00-00-123456789");
  EXPECT_EQ(folder_names(), std::vector<std::string>{"2026-03-01_10-00-00-123456789"});
  // The trashed conflict copy gets two status lines, one for the trash and one for the conflict.
  // The tombstone gets no section at all.
  EXPECT_EQ(read_file(folder / "prompts.md"),
            "# 岚笺\n\n"
            "## Hello \"world\"\n\n标签：写作, x\n\nline1\nline2\t\n\n---\n\n"
            "## \n\n状态：回收站\n\n状态：冲突副本（保留待处理）\n\n正文\n\n---\n\n");
  EXPECT_EQ(read_file(folder / "restore.json"), kSmallRestoreFile);
  EXPECT_EQ(listing(folder), (std::vector<std::string>{"prompts.md", "restore.json"}));

  // The stored fingerprint is SipHash13 over the compact text followed by one 0xff byte, kept as a
  // decimal string.
  SipHash13 expected;
  expected.append(kSmallFingerprintText);
  expected.append("\xff");
  EXPECT_EQ(meta("backup-content:guest"), std::to_string(expected.finish()));
  // A manual backup records its UTC day too.
  EXPECT_EQ(meta("backup-day:guest"), "2026-03-01");
}

TEST_F(BackupTest, AnEmptyLibraryWritesAnEmptyList) {
  const fs::path folder = backup(BackupKind::manual);
  EXPECT_EQ(read_file(folder / "prompts.md"), "# 岚笺\n\n");
  // With no nanosecond offset, created_at ends in .000Z.
  EXPECT_EQ(read_file(folder / "restore.json"),
            "{\n  \"created_at\": \"2026-03-01T10:00:00.000Z\",\n  \"format\": \"tavrin-vault\",\n"
            "  \"prompts\": [],\n  \"version\": 1\n}");
}

TEST_F(BackupTest, TheAutomaticBackupSkipsAnUnchangedLibrary) {
  put_small_library();
  const fs::path folder = backup(BackupKind::automatic);
  EXPECT_EQ(folder, owner_folder() / "2026-03-01");
  const auto day = meta("backup-day:guest");
  const auto content = meta("backup-content:guest");
  // Removing the folder shows that the skip is decided by the bookkeeping, not by what is on disk.
  // Two days later nothing is written and neither meta key moves.
  fs::remove_all(folder);

  time_ += 48h;
  backup(BackupKind::automatic);

  EXPECT_TRUE(folder_names().empty());
  EXPECT_EQ(meta("backup-day:guest"), day);
  EXPECT_EQ(meta("backup-content:guest"), content);
}

// Any change of a member counts, even one the readable text does not show; a tombstone
// counts for nothing, and neither does the pending mark.
TEST_F(BackupTest, AnyChangeOfAPromptMakesTheNextAutomaticBackupWrite) {
  const struct {
    const char* name;
    std::function<void(Prompt&)> change;
    bool writes;
  } cases[] = {
      {"title", [](Prompt& p) { p.title += "!"; }, true},
      {"tag order", [](Prompt& p) { std::swap(p.tags[0], p.tags[1]); }, true},
      {"updated_at", [](Prompt& p) { p.updated_at = "2026-03-01T09:00:00.000Z"; }, true},
      {"revision", [](Prompt& p) { p.revision = 4; }, true},
      {"last_used_at", [](Prompt& p) { p.last_used_at.reset(); }, true},
      {"a new tombstone",
       [](Prompt& p) {
         p.id = "z-9";
         p.purged_at = "2026-02-02T00:00:00.000Z";
       },
       false},
      {"only the pending mark", [](Prompt&) {}, false},
  };
  // Each case gets a fresh store in its own temporary directory, so one case's fingerprint cannot
  // affect the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    Store store = open_store(dir.path());
    Prompt p = prompt("a-1", "title", "body", {"t1", "t2"});
    p.last_used_at = "2026-01-03T00:00:00.000Z";
    ASSERT_TRUE(store.put("guest", p, std::nullopt, 0));
    ASSERT_TRUE(store.backup("guest", BackupKind::automatic));
    fs::remove_all(dir.path() / "backups");

    c.change(p);
    // Re-put with an operation id. The "only the pending mark" case changes nothing else, and "a
    // new tombstone" adds a purged row z-9 while leaving a-1 as it was.
    ASSERT_TRUE(store.put("guest", p, "pending", 0));
    ASSERT_TRUE(store.backup("guest", BackupKind::automatic));
    EXPECT_EQ(fs::exists(dir.path() / "backups" / "guest" / "2026-03-01"), c.writes);
  }
}

TEST_F(BackupTest, OneAutomaticFolderPerUtcDayHoldingItsLatestContent) {
  put(prompt("a-1", "first", "one"));
  // From the fixture's 10:00 start this lands on 23:59:59.999 UTC on 2026-03-01. One more
  // millisecond crosses into 2026-03-02.
  time_ = kMorning + 13h + 59min + 59s + 999ms;  // 23:59:59.999 UTC
  backup(BackupKind::automatic);

  put(prompt("a-1", "second", "two"));
  time_ += 1ms;
  backup(BackupKind::automatic);
  put(prompt("a-1", "third", "three"));
  // At 05:00 on the same UTC day the day's folder is rewritten with the newest content. The check
  // for 05:00:00.000Z in restore.json confirms it.
  time_ += 5h;
  backup(BackupKind::automatic);

  EXPECT_EQ(folder_names(), (std::vector<std::string>{"2026-03-01", "2026-03-02"}));
  EXPECT_NE(read_file(owner_folder() / "2026-03-01" / "prompts.md").find("## first"),
            std::string::npos);
  EXPECT_NE(read_file(owner_folder() / "2026-03-02" / "prompts.md").find("## third"),
            std::string::npos);
  EXPECT_NE(read_file(owner_folder() / "2026-03-02" / "restore.json").find("05:00:00.000Z"),
            std::string::npos);
  EXPECT_EQ(meta("backup-day:guest"), "2026-03-02");
}

TEST_F(BackupTest, AManualBackupMakesTheAutomaticOneUnnecessary) {
  put_small_library();
  backup(BackupKind::manual);
  time_ += 1s;
  // The manual backup already recorded this content, so one second later the automatic one writes
  // no day folder.
  backup(BackupKind::automatic);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"2026-03-01_10-00-00-000000000"});
}

TEST_F(BackupTest, OwnersKeepTheirOwnFoldersAndBookkeeping) {
  put(prompt("a-1", "guest's", "one"));
  put(prompt("a-1", "account's", "two"), "user-7");
  backup(BackupKind::automatic);
  backup(BackupKind::automatic, "user-7");
  EXPECT_EQ(folder_names("user-7"), std::vector<std::string>{"2026-03-01"});
  EXPECT_NE(read_file(owner_folder("user-7") / "2026-03-01" / "prompts.md").find("account's"),
            std::string::npos);
  // Each owner has its own folder and its own fingerprint key.
  EXPECT_NE(meta("backup-content:guest"), meta("backup-content:user-7"));
}

TEST_F(BackupTest, RetentionKeepsTheNewestThirtyCompleteBackupsAndNothingElse) {
  // Names beginning "0000-" sort before every dated name. If the loose folder or plain file
  // counted as backups, retention would take them first.
  fs::create_directories(owner_folder() / "0000-by-hand");
  write_file(owner_folder() / "0000-by-hand" / "note.txt", "mine");
  write_file(owner_folder() / "0000-plain-file", "kept");
  // 28 planted complete backups. The three manual backups below bring the count to 29, then 30,
  // then 31.
  for (int day = 1; day <= 28; ++day) plant_backup(day_name(2, day));

  backup(BackupKind::manual);  // 29 backups: nothing goes
  EXPECT_TRUE(fs::exists(owner_folder() / "2026-02-01"));
  time_ += 1s;
  backup(BackupKind::manual);  // 30 backups: nothing goes
  EXPECT_TRUE(fs::exists(owner_folder() / "2026-02-01"));

  time_ += 1s;
  backup(BackupKind::manual);  // 31: the oldest goes, with its content
  EXPECT_FALSE(fs::exists(owner_folder() / "2026-02-01"));
  const std::vector<std::string> backups = complete_backups();
  ASSERT_EQ(backups.size(), 30u);
  EXPECT_EQ(backups.front(), "2026-02-02");
  // The third manual backup, taken two seconds after 10:00.
  EXPECT_EQ(backups.back(), "2026-03-01_10-00-02-000000000");
  // What this program did not write is not its to count or remove.
  EXPECT_EQ(read_file(owner_folder() / "0000-by-hand" / "note.txt"), "mine");
  EXPECT_EQ(read_file(owner_folder() / "0000-plain-file"), "kept");
}

// Folders whose names sort after the new backup's (backups made while the clock ran ahead,
// folders of the user's) once made retention remove the folder it had just written, while
// the call answered its path.
TEST_F(BackupTest, RetentionNeverRemovesTheBackupItHasJustWritten) {
  const struct {
    const char* owner;
    BackupKind kind;
    // A plain function pointer works because the lambdas capture nothing.
    std::string (*planted)(int i);
    // How many of the 30 planted folders should survive. In "ahead" and "foreign" all of them stay
    // next to the new backup, and in "same-day" the earliest planted one goes.
    std::size_t planted_left;
  } cases[] = {
      {"ahead", BackupKind::manual, [](int i) { return day_name(4, i); }, 30},
      {"foreign", BackupKind::automatic, [](int i) { return "notes-" + std::to_string(i); }, 30},
      // The day's folder sorts before the manual backups of the same day.
      {"same-day", BackupKind::automatic, [](int i) { return manual_name("2026-03-01", i); }, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    std::vector<std::string> planted;
    // Each case uses its own owner, so earlier cases' folders never enter the count.
    for (int i = 1; i <= 30; ++i) planted.push_back(plant_backup(c.planted(i), c.owner));
    put(prompt("a-1", "t", "b"), c.owner);

    const fs::path folder = backup(c.kind, c.owner);
    EXPECT_TRUE(fs::exists(folder / "prompts.md"));
    EXPECT_TRUE(fs::exists(folder / "restore.json"));
    std::size_t left = 0;
    for (const std::string& name : planted) left += fs::exists(owner_folder(c.owner) / name);
    EXPECT_EQ(left, c.planted_left);
    if (c.planted_left < planted.size()) {
      EXPECT_FALSE(fs::exists(owner_folder(c.owner) / planted.front()));
    }
  }
}

// Folders a failed or interrupted attempt left (an empty one, one with only a temporary, one
// whose restore file was never completed) are not backups and push none out.
TEST_F(BackupTest, OnlyCompleteBackupsCount) {
  for (int day = 1; day <= 30; ++day) plant_backup(day_name(1, day));
  // Three kinds of leftover cycled by i % 3: no file ({} is two nulls), only prompts.tmp, and
  // prompts.md next to restore.tmp.
  const char* leftovers[][2] = {{}, {"prompts.tmp", nullptr}, {"prompts.md", "restore.tmp"}};
  std::vector<std::string> incomplete;
  for (int i = 0; i < 31; ++i) {
    incomplete.push_back(manual_name("2026-02-01", i));
    fs::create_directories(owner_folder() / incomplete.back());
    for (const char* file : leftovers[i % 3]) {
      if (file) write_file(owner_folder() / incomplete.back() / file, "part");
    }
  }

  // There are 31 complete backups, counting the new one, plus 31 incomplete folders. Only
  // 2026-01-01 may go, and every incomplete folder must remain.
  backup(BackupKind::manual);

  const std::vector<std::string> backups = complete_backups();
  ASSERT_EQ(backups.size(), 30u);
  EXPECT_EQ(backups.front(), "2026-01-02");
  EXPECT_EQ(backups.back(), "2026-03-01_10-00-00-000000000");
  for (const std::string& name : incomplete) EXPECT_TRUE(fs::exists(owner_folder() / name)) << name;
}

// Stands for a full disk: no file may grow past one byte until the guard ends.
class FileSizeLimit {
 public:
  // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the test
  // process. The old limit and handler are saved for the destructor.
  FileSizeLimit() {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit drops, to one byte. The hard limit is kept so the destructor can raise
    // it again.
    limit.rlim_cur = 1;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(BackupTest, AFailedBackupLeavesNothingBehindAndPushesNoBackupOut) {
  for (int day = 1; day <= 30; ++day) plant_backup(day_name(1, day));
  put(prompt("a-1", "t", "a body of some length"));
  const std::vector<std::string> before = folder_names();

  // 31 failed attempts, alternating manual and automatic. If a failed attempt counted as a backup,
  // these would push every planted folder out.
  for (int attempt = 0; attempt < 31; ++attempt) {
    SCOPED_TRACE(attempt);
    time_ += 1s;
    Result<fs::path> failed = fail_text("not run");
    {
      const FileSizeLimit full_disk;
      failed =
          store().backup("guest", attempt % 2 == 0 ? BackupKind::manual : BackupKind::automatic);
    }
    ASSERT_FALSE(failed);
    // rfind(..., 0) == 0 checks that the message begins with the system's text for EFBIG.
    EXPECT_EQ(said(failed.error()).rfind(std::strerror(EFBIG), 0), 0u) << failed.error();
    EXPECT_EQ(folder_names(), before);
  }
  // No fingerprint was ever recorded, because no attempt finished.
  EXPECT_EQ(meta("backup-content:guest"), std::nullopt);

  time_ += 1s;
  // Once the limit is gone, one manual backup makes 31, and only the oldest planted folder goes.
  backup(BackupKind::manual);
  const std::vector<std::string> backups = complete_backups();
  ASSERT_EQ(backups.size(), 30u);
  EXPECT_EQ(backups.front(), "2026-01-02");
  EXPECT_EQ(folder_names().size(), 30u);
}

// Anyone who can write in a shared backup root could plant links there: none is followed
// to write or to delete.
TEST_F(BackupTest, LinksInTheBackupFolderAreNeverFollowed) {
  const fs::path foreign = dir_.path() / "foreign";
  const fs::path victim = dir_.path() / "victim.txt";
  const std::string linked_folder_message = "备份文件夹不能是符号链接：";
  const struct {
    const char* owner;
    BackupKind kind;
    std::function<void(const fs::path& owner_folder)> plant;
    bool refused;
  } cases[] = {
      {"owner-link", BackupKind::manual,
       [&](const fs::path& owner_folder) {
         // The link target already holds 40 backups. A backup followed through the link would
         // write a new folder there and let retention remove some of these, so the unchanged
         // listing checked below proves neither happened.
         for (int i = 0; i < 40; ++i) {
           plant_backup(manual_name("2026-02-01", i), "", foreign / "owner-link");
         }
         fs::create_directories(owner_folder.parent_path());
         fs::create_directory_symlink(foreign / "owner-link", owner_folder);
       },
       true},
      {"day-link", BackupKind::automatic,
       [&](const fs::path& owner_folder) {
         fs::create_directories(owner_folder);
         fs::create_directories(foreign / "day-link");
         // The automatic backup's day folder is itself a link.
         fs::create_directory_symlink(foreign / "day-link", owner_folder / "2026-03-01");
       },
       true},
      {"temporary-links", BackupKind::automatic,
       [&](const fs::path& owner_folder) {
         plant_backup("2026-03-01", "temporary-links");
         for (const char* name : {"prompts.tmp", "restore.tmp"}) {
           // Leftover temporary names point at the victim file. Writing through them would
           // overwrite it, yet this case must still succeed.
           fs::create_symlink(victim, owner_folder / "2026-03-01" / name);
         }
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    // The victim and the foreign folder are rewritten for every case, so each case starts from the
    // same files.
    write_file(victim, "the user's own file");
    fs::create_directories(foreign);
    c.plant(owner_folder(c.owner));
    // For "temporary-links" nothing exists under foreign/<owner>, so this listing is empty before
    // and after.
    const std::vector<std::string> foreign_before = listing(foreign / c.owner);
    put(prompt("a-1", "t", "b"), c.owner);

    const Result<fs::path> folder = store().backup(c.owner, c.kind);

    if (c.refused) {
      EXPECT_FALSE(folder);
      if (!folder) {
        EXPECT_EQ(said(folder.error()).rfind(linked_folder_message, 0), 0u) << folder.error();
        // The refusal message must also name the owner.
        EXPECT_NE(said(folder.error()).find(c.owner), std::string::npos) << folder.error();
      }
    } else {
      ASSERT_TRUE(folder) << folder.error();
      EXPECT_NE(read_file(*folder / "prompts.md").find("## t"), std::string::npos);
    }
    EXPECT_EQ(listing(foreign / c.owner), foreign_before);
    EXPECT_EQ(read_file(victim), "the user's own file");
  }
}

// The desktop application and lanjian-cli share one data directory: their backups of the
// same day's folder must neither fail nor leave a torn file.
TEST_F(BackupTest, TwoStoresBackingUpOneOwnerAtOnceBothSucceed) {
  // A second store on the same data directory, driven from another thread.
  std::optional<Store> other(open_store(dir_.path() / "data"));
  int failures = 0;
  std::string first_failure;
  std::mutex failure_mutex;
  // Each round puts this store's own prompt and then takes an automatic backup of the shared
  // owner. Only the count of failures and the first failure's text are kept, under the mutex.
  const auto run = [&](Store& store, const std::string& id) {
    for (int round = 0; round < 25; ++round) {
      Result<void> done =
          store.put("guest", prompt(id, "round " + std::to_string(round), "b"), std::nullopt, 0);
      if (done) {
        if (const Result<fs::path> automatic = store.backup("guest", BackupKind::automatic);
            !automatic) {
          done = automatic.failure();
        }
      }
      if (!done) {
        const std::lock_guard lock(failure_mutex);
        if (failures++ == 0) first_failure = said(done.error());
      }
    }
  };
  std::thread second([&] { run(*other, "b-2"); });
  run(store(), "a-1");
  second.join();

  EXPECT_EQ(failures, 0) << first_failure;
  // Both stores write the same day folder, which must end with exactly the two final files and no
  // temporaries.
  EXPECT_EQ(folder_names(), std::vector<std::string>{"2026-03-01"});
  EXPECT_EQ(listing(owner_folder() / "2026-03-01"),
            (std::vector<std::string>{"prompts.md", "restore.json"}));
  simdjson::dom::parser parser;
  const auto restore =
      parse_json(parser, read_file(owner_folder() / "2026-03-01" / "restore.json"));
  ASSERT_TRUE(restore) << restore.error();
  // restore.json must parse and read as a whole restore file, which shows it was not torn by the
  // other writer.
  EXPECT_TRUE(read_restore_file(*restore));
}

TEST_F(BackupTest, TheBackupFolderSettingIsUsedAsItIs) {
  const fs::path chosen = dir_.path() / "chosen";
  ASSERT_TRUE(store().change_backup_dir(chosen.string()));
  const fs::path folder = backup(BackupKind::manual);
  // The chosen folder is used directly, with the owner appended and no "backups" segment in
  // between.
  EXPECT_EQ(folder.parent_path(), chosen / "guest");
  EXPECT_TRUE(fs::exists(folder / "restore.json"));
}

TEST_F(BackupTest, AnUnwritableRootIsTheSystemsErrorAndChangesNothing) {
  write_file(dir_.path() / "file", "");
  // A path beneath a regular file, so creating the owner folder fails with ENOTDIR.
  ASSERT_TRUE(store().change_backup_dir((dir_.path() / "file" / "backups").string()));
  put(prompt("a-1", "t", "b"));

  for (const BackupKind kind : {BackupKind::manual, BackupKind::automatic}) {
    SCOPED_TRACE(kind == BackupKind::manual ? "manual" : "automatic");
    auto folder = store().backup("guest", kind);
    ASSERT_FALSE(folder);
    EXPECT_EQ(said(folder.error()).rfind(std::strerror(ENOTDIR), 0), 0u) << folder.error();
    // The message must carry the owner folder's full path.
    EXPECT_NE(said(folder.error()).find((dir_.path() / "file" / "backups" / "guest").string()),
              std::string::npos);
  }
  EXPECT_EQ(meta("backup-content:guest"), std::nullopt);
  EXPECT_EQ(meta("backup-day:guest"), std::nullopt);
}

TEST_F(BackupTest, AnUnreadableLibraryWritesNothing) {
  put_unreadable_row("guest");
  auto folder = store().backup("guest", BackupKind::manual);
  ASSERT_FALSE(folder);
  // The row is read before any folder is made, so the owner folder never appears.
  EXPECT_EQ(said(folder.error()).rfind("missing field", 0), 0u) << folder.error();
  EXPECT_FALSE(fs::exists(owner_folder()));
}

}  // namespace
}  // namespace lanjian
