#include "store/backup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "backup_fixture.h"
#include "base/siphash.h"

namespace lanjian {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kMorning;
using testing::prompt;
using testing::read_file;
using testing::write_file;

class BackupTest : public testing::LibraryTest {
 protected:
  fs::path owner_folder(std::string_view owner = "guest") {
    return dir_.path() / "data" / "backups" / owner;
  }

  std::vector<std::string> folder_names(std::string_view owner = "guest") {
    std::vector<std::string> names;
    if (!fs::exists(owner_folder(owner))) return names;
    for (const auto& entry : fs::directory_iterator(owner_folder(owner))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::optional<std::string> meta(const std::string& key) {
    auto value = store().meta(key);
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
    put(copy, "guest", "op-1");
    Prompt tombstone = prompt("c-3", "", "");
    tombstone.deleted_at = tombstone.purged_at = "2026-02-02T00:00:00.000Z";
    put(tombstone);
  }
};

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
  time_ = kMorning + 123'456'789ns;

  const fs::path folder = backup(BackupKind::manual);

  EXPECT_EQ(folder, owner_folder() / "2026-03-01_10-00-00-123456789");
  EXPECT_EQ(folder_names(), std::vector<std::string>{"2026-03-01_10-00-00-123456789"});
  EXPECT_EQ(read_file(folder / "prompts.md"),
            "# 岚笺\n\n"
            "## Hello \"world\"\n\n标签：写作, x\n\nline1\nline2\t\n\n---\n\n"
            "## \n\n状态：回收站\n\n状态：冲突副本（保留待处理）\n\n正文\n\n---\n\n");
  EXPECT_EQ(read_file(folder / "restore.json"), kSmallRestoreFile);
  EXPECT_FALSE(fs::exists(folder / "prompts.tmp"));
  EXPECT_FALSE(fs::exists(folder / "restore.tmp"));

  SipHash13 expected;
  expected.append(kSmallFingerprintText);
  expected.append("\xff");
  EXPECT_EQ(meta("backup-content:guest"), std::to_string(expected.finish()));
  EXPECT_EQ(meta("backup-day:guest"), "2026-03-01");
}

TEST_F(BackupTest, AnEmptyLibraryWritesAnEmptyList) {
  const fs::path folder = backup(BackupKind::manual);
  EXPECT_EQ(read_file(folder / "prompts.md"), "# 岚笺\n\n");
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
    ASSERT_TRUE(store.put("guest", p, "pending", 0));
    ASSERT_TRUE(store.backup("guest", BackupKind::automatic));
    EXPECT_EQ(fs::exists(dir.path() / "backups" / "guest" / "2026-03-01"), c.writes);
  }
}

TEST_F(BackupTest, OneAutomaticFolderPerUtcDayHoldingItsLatestContent) {
  put(prompt("a-1", "first", "one"));
  time_ = kMorning + 13h + 59min + 59s + 999ms;  // 23:59:59.999 UTC
  backup(BackupKind::automatic);

  put(prompt("a-1", "second", "two"));
  time_ += 1ms;
  backup(BackupKind::automatic);
  put(prompt("a-1", "third", "three"));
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
  EXPECT_NE(meta("backup-content:guest"), meta("backup-content:user-7"));
}

TEST_F(BackupTest, RetentionKeepsTheNewestThirtyDirectoriesAndNoFile) {
  fs::create_directories(owner_folder() / "0000-by-hand");
  write_file(owner_folder() / "0000-by-hand" / "note.txt", "mine");
  const fs::path linked = dir_.path() / "elsewhere";
  fs::create_directories(linked);
  fs::create_directory_symlink(linked, owner_folder() / "0001-link");
  write_file(owner_folder() / "0000-plain-file", "kept");
  for (int day = 1; day <= 27; ++day) {
    fs::create_directories(owner_folder() /
                           ("2026-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day)));
  }

  backup(BackupKind::manual);  // 30 directories: nothing goes
  EXPECT_EQ(folder_names().size(), 31u);

  time_ += 1s;
  backup(BackupKind::manual);  // 31: the smallest name goes, with its content
  EXPECT_FALSE(fs::exists(owner_folder() / "0000-by-hand"));
  EXPECT_TRUE(fs::is_symlink(owner_folder() / "0001-link"));

  time_ += 1s;
  backup(BackupKind::manual);  // the link goes; what it pointed to stays
  EXPECT_FALSE(fs::exists(fs::symlink_status(owner_folder() / "0001-link")));
  EXPECT_TRUE(fs::is_directory(linked));
  EXPECT_EQ(read_file(owner_folder() / "0000-plain-file"), "kept");
  const auto names = folder_names();
  EXPECT_EQ(names.size(), 31u);  // thirty folders and the file
  EXPECT_EQ(names[1], "2026-02-01");
  EXPECT_EQ(names.back(), "2026-03-01_10-00-02-000000000");
}

TEST_F(BackupTest, TheBackupFolderSettingIsUsedAsItIs) {
  const fs::path chosen = dir_.path() / "chosen";
  ASSERT_TRUE(store().change_backup_dir(chosen.string()));
  const fs::path folder = backup(BackupKind::manual);
  EXPECT_EQ(folder.parent_path(), chosen / "guest");
  EXPECT_TRUE(fs::exists(folder / "restore.json"));
}

TEST_F(BackupTest, AnUnwritableRootIsTheSystemsErrorAndChangesNothing) {
  write_file(dir_.path() / "file", "");
  ASSERT_TRUE(store().change_backup_dir((dir_.path() / "file" / "backups").string()));
  put(prompt("a-1", "t", "b"));

  for (const BackupKind kind : {BackupKind::manual, BackupKind::automatic}) {
    SCOPED_TRACE(kind == BackupKind::manual ? "manual" : "automatic");
    auto folder = store().backup("guest", kind);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().rfind(std::strerror(ENOTDIR), 0), 0u) << folder.error();
    EXPECT_NE(folder.error().find((dir_.path() / "file" / "backups" / "guest").string()),
              std::string::npos);
  }
  EXPECT_EQ(meta("backup-content:guest"), std::nullopt);
  EXPECT_EQ(meta("backup-day:guest"), std::nullopt);
}

TEST_F(BackupTest, AnUnreadableLibraryWritesNothing) {
  put_unreadable_row("guest");
  auto folder = store().backup("guest", BackupKind::manual);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().rfind("missing field", 0), 0u) << folder.error();
  EXPECT_FALSE(fs::exists(owner_folder()));
}

}  // namespace
}  // namespace lanjian
