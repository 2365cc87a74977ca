#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "backup_fixture.h"
#include "failure_text.h"
#include "store/fingerprint.h"
#include "store/store.h"
#include "store_fixture.h"
#include "support/store_connection.h"

namespace lanjian {
namespace {

namespace fs = std::filesystem;
using testing::exec_raw;
using testing::open_raw;
using testing::query_integer;
using testing::read_file;
using testing::TempDir;

// Returned word for word when user_version is above the version this build knows.
constexpr const char* kNewerMessage =
    "此版本不能读取新版数据库。请安装较新版本；备份文件仍可用文本编辑器查看。";

// Keeps only the permission bits, including setuid, setgid and sticky. Returns 0 if stat fails, so
// any mode comparison then fails.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// True when sqlite_master lists exactly one table of that name; the count query is expected to
// return a row.
bool has_table(sqlite3* db, const char* name) {
  auto statement =
      Statement::prepare(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?");
  statement->bind(1, name);
  EXPECT_TRUE(statement->step().value());
  return statement->integer(0) == 1;
}

// The tables of schema version 1 (entries and meta), in WAL, as that version made them.
constexpr std::string_view kFirstVersionTables =
    "PRAGMA journal_mode=WAL; CREATE TABLE entries(owner TEXT NOT NULL,id TEXT NOT NULL,data "
    "TEXT NOT NULL,operation_id TEXT,base_revision INTEGER NOT NULL,PRIMARY KEY(owner,id)); "
    "CREATE TABLE meta(key TEXT PRIMARY KEY,value TEXT NOT NULL); ";

// A file of schema version 0 in an earlier, unversioned layout with one row of ours.
void write_legacy_file(const fs::path& database) {
  // user_version is left at 0. The single row with base_revision 4 lets tests see that rows
  // survive both the upgrade and the copy.
  const Database db = open_raw(database);
  exec_raw(db.get(),
           "CREATE TABLE entries(owner TEXT NOT NULL,id TEXT NOT NULL,data TEXT NOT "
           "NULL,operation_id TEXT,base_revision INTEGER NOT NULL,PRIMARY KEY(owner,id));"
           "INSERT INTO entries VALUES('guest','old','{}',NULL,4);");
}

TEST(StoreOpen, NewNestedDirectoryGetsSchemaVersionAndPrivateModes) {
  TempDir temp;
  const fs::path dir = temp.path() / "a" / "b" / "data";
  // The missing parents "a" and "b" are created along with the data directory.
  const auto store = Store::open(dir);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->data_dir(), dir);

  const fs::path database = dir / "vault.sqlite3";
  EXPECT_TRUE(fs::is_regular_file(database));
  // 0700 and 0600 let only the owner list the directory and read or write the file.
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(database), 0600u);

  sqlite3* db = StoreConnection::of(*store);
  EXPECT_EQ(query_integer(db, "PRAGMA user_version"), kStoreSchemaVersion);
  EXPECT_TRUE(has_table(db, "entries"));
  EXPECT_TRUE(has_table(db, "meta"));
  EXPECT_TRUE(has_table(db, "usage"));
  EXPECT_TRUE(has_table(db, "content_fingerprints"));
  // Foreign keys and the 5000 ms busy timeout are settings of each connection, so they are read
  // through the store's own connection.
  EXPECT_EQ(query_integer(db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(query_integer(db, "PRAGMA busy_timeout"), 5000);
  auto mode = Statement::prepare(db, "PRAGMA journal_mode");
  ASSERT_TRUE(mode->step().value());
  EXPECT_EQ(mode->text(0), "wal");

  // A file that held nothing before we opened it has nothing worth a copy.
  EXPECT_FALSE(fs::exists(dir / "vault-before-migration.sqlite3"));
}

TEST(StoreOpen, ExistingEmptyFileGetsTheSchema) {
  TempDir temp;
  { std::ofstream(temp.path() / "vault.sqlite3"); }
  const auto store = Store::open(temp.path());
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(query_integer(StoreConnection::of(*store), "PRAGMA user_version"), kStoreSchemaVersion);
  EXPECT_TRUE(has_table(StoreConnection::of(*store), "meta"));
  EXPECT_FALSE(fs::exists(temp.path() / "vault-before-migration.sqlite3"));
}

TEST(StoreOpen, VersionZeroFileIsCopiedBeforeTheSchemaAndKeepsItsRows) {
  TempDir temp;
  const fs::path database = temp.path() / "vault.sqlite3";
  const fs::path copy = temp.path() / "vault-before-migration.sqlite3";
  write_legacy_file(database);
  { std::ofstream(copy) << "an older copy"; }

  const auto store = Store::open(temp.path());
  ASSERT_TRUE(store) << store.error();
  sqlite3* db = StoreConnection::of(*store);
  EXPECT_EQ(query_integer(db, "PRAGMA user_version"), kStoreSchemaVersion);
  EXPECT_TRUE(has_table(db, "meta"));
  EXPECT_TRUE(has_table(db, "usage"));
  // The old layout's row is still there after the upgrade, with its base_revision unchanged.
  EXPECT_EQ(query_integer(db, "SELECT base_revision FROM entries WHERE id='old'"), 4);

  const Database copied = open_raw(copy);
  EXPECT_EQ(query_integer(copied.get(), "PRAGMA user_version"), 0);
  EXPECT_FALSE(has_table(copied.get(), "meta"));
  EXPECT_EQ(query_integer(copied.get(), "SELECT base_revision FROM entries WHERE id='old'"), 4);
}

// The copy must hold changes that still sit in the write-ahead log when the store opens.
TEST(StoreOpen, MigrationCopyIsTakenAfterAFullCheckpoint) {
  TempDir temp;
  const fs::path database = temp.path() / "vault.sqlite3";
  write_legacy_file(database);
  const Database writer = open_raw(database);
  // With autocheckpoint off, the new row lives only in the -wal file, and the writer stays open so
  // closing it cannot checkpoint. A byte copy of the main file alone would therefore miss the row.
  exec_raw(writer.get(),
           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
           "INSERT INTO entries VALUES('guest','in-log','{}',NULL,9);");
  ASSERT_GT(fs::file_size(temp.path() / "vault.sqlite3-wal"), 0u);

  const auto store = Store::open(temp.path());
  ASSERT_TRUE(store) << store.error();

  // Only the copy's own bytes: a copy has no log beside it.
  const fs::path copy = temp.path() / "vault-before-migration.sqlite3";
  ASSERT_FALSE(fs::exists(temp.path() / "vault-before-migration.sqlite3-wal"));
  const Database copied = open_raw(copy);
  // Both rows are in the copy, including the one that was only in the log, so open checkpointed
  // before copying.
  EXPECT_EQ(query_integer(copied.get(), "SELECT count(*) FROM entries"), 2);
  EXPECT_EQ(query_integer(copied.get(), "SELECT base_revision FROM entries WHERE id='in-log'"), 9);
}

TEST(StoreOpen, FailedCopyLeavesTheSchemaUncreated) {
  TempDir temp;
  const fs::path database = temp.path() / "vault.sqlite3";
  write_legacy_file(database);
  // A directory at the copy's path makes the copy fail. open names that path in its error and
  // stops before the schema is touched.
  fs::create_directory(temp.path() / "vault-before-migration.sqlite3");

  const auto store = Store::open(temp.path());
  ASSERT_FALSE(store);
  EXPECT_NE(said(store.error()).find("vault-before-migration.sqlite3"), std::string::npos)
      << store.error();
  const Database db = open_raw(database);
  EXPECT_EQ(query_integer(db.get(), "PRAGMA user_version"), 0);
  EXPECT_FALSE(has_table(db.get(), "meta"));
}

TEST(StoreOpen, DirectoryThatCannotBeCreatedIsReported) {
  TempDir temp;
  { std::ofstream(temp.path() / "occupied") << "a file"; }
  // The would-be parent is a regular file, so the data directory cannot be created, and the error
  // names that path.
  const auto store = Store::open(temp.path() / "occupied" / "data");
  ASSERT_FALSE(store);
  EXPECT_NE(said(store.error()).find("occupied"), std::string::npos) << store.error();
}

TEST(StoreOpen, FileThatIsNotADatabaseIsReportedAndLeftAlone) {
  TempDir temp;
  const fs::path database = temp.path() / "vault.sqlite3";
  // 8192 identical bytes carry no SQLite header. Opening fails with SQLite's own message, and the
  // file is neither changed nor copied.
  const std::string bytes(8192, 'n');
  testing::write_file(database, bytes);
  const auto store = Store::open(temp.path());
  ASSERT_FALSE(store);
  EXPECT_EQ(said(store.error()), "file is not a database");
  EXPECT_EQ(read_file(database), bytes);
  EXPECT_FALSE(fs::exists(temp.path() / "vault-before-migration.sqlite3"));
}

// A newer release's file may still be in the rollback journal, whose header switching to
// the write-ahead log would rewrite: the version is read before anything else.
TEST(StoreOpen, NewerVersionIsRefusedAndTheFileLeftAsItWas) {
  // Runs once with a file already in WAL and once in rollback-journal mode, whose header a switch
  // to WAL would change.
  for (const char* journal : {"PRAGMA journal_mode=WAL;", "PRAGMA journal_mode=DELETE;"}) {
    SCOPED_TRACE(journal);
    TempDir temp;
    const fs::path dir = temp.path() / "data";
    fs::create_directory(dir);
    const fs::path database = dir / "vault.sqlite3";
    {
      const Database db = open_raw(database);
      exec_raw(db.get(), journal);
      exec_raw(db.get(),
               "CREATE TABLE future(x TEXT); INSERT INTO future VALUES('kept'); "
               "PRAGMA user_version=99;");
    }
    ::chmod(dir.c_str(), 0755);
    ::chmod(database.c_str(), 0644);
    // The byte image is taken after the looser modes are set. open must change neither the bytes
    // nor the permissions when it refuses.
    const std::string before = read_file(database);

    const auto store = Store::open(dir);
    ASSERT_FALSE(store);
    EXPECT_EQ(said(store.error()), kNewerMessage);

    EXPECT_EQ(read_file(database), before);
    EXPECT_EQ(mode_of(dir), 0755u);
    EXPECT_EQ(mode_of(database), 0644u);
    EXPECT_FALSE(fs::exists(dir / "vault-before-migration.sqlite3"));
    const Database db = open_raw(database);
    EXPECT_EQ(query_integer(db.get(), "PRAGMA user_version"), 99);
    // There is no entries table, so the refusal came before any schema work.
    EXPECT_FALSE(has_table(db.get(), "entries"));
    EXPECT_EQ(query_integer(db.get(), "SELECT count(*) FROM future WHERE x='kept'"), 1);
  }
}

TEST(StoreOpen, CurrentAndNegativeVersionsOpenWithoutChange) {
  // user_version is a signed integer, and -1 opens like the current version: no table is added and
  // no copy is made.
  for (const std::int64_t version : {kStoreSchemaVersion, std::int64_t{-1}}) {
    SCOPED_TRACE(version);
    TempDir temp;
    const fs::path database = temp.path() / "vault.sqlite3";
    {
      const Database db = open_raw(database);
      exec_raw(db.get(),
               "PRAGMA journal_mode=WAL; CREATE TABLE meta(key TEXT PRIMARY KEY,value "
               "TEXT NOT NULL); INSERT INTO meta VALUES('k','v');");
      exec_raw(db.get(), ("PRAGMA user_version=" + std::to_string(version)).c_str());
    }
    ::chmod(temp.path().c_str(), 0755);
    ::chmod(database.c_str(), 0644);
    const std::string before = read_file(database);
    {
      auto store = Store::open(temp.path());
      ASSERT_TRUE(store) << store.error();
      // user_version stays as it was, and the absent entries table is not created.
      EXPECT_EQ(query_integer(StoreConnection::of(*store), "PRAGMA user_version"), version);
      EXPECT_FALSE(has_table(StoreConnection::of(*store), "entries"));
      EXPECT_EQ(store->meta("k").value(), "v");
      // Even when the schema is left alone, open narrows the modes to 0700 and 0600, which changes
      // permissions and not bytes.
      EXPECT_EQ(mode_of(temp.path()), 0700u);
      EXPECT_EQ(mode_of(database), 0600u);
    }
    // After the store closes, the bytes match the earlier image, so opening wrote nothing into the
    // file.
    EXPECT_EQ(read_file(database), before);
    EXPECT_FALSE(fs::exists(temp.path() / "vault-before-migration.sqlite3"));
  }
}

// A file of the first version (entries and meta) gains the table of this device's use of
// prompts; a copy of it as it was is kept first, as for any upgrade of a file with content.
TEST(StoreOpen, FirstVersionFileIsCopiedThenGainsTheUsageTable) {
  TempDir temp;
  const fs::path database = temp.path() / "vault.sqlite3";
  {
    const Database db = open_raw(database);
    // A version 1 file: the first version's two tables, one guest row and user_version 1.
    exec_raw(db.get(),
             (std::string(kFirstVersionTables) +
              "INSERT INTO entries VALUES('guest','old','{}',NULL,4); PRAGMA user_version=1;")
                 .c_str());
  }
  const auto store = Store::open(temp.path());
  ASSERT_TRUE(store) << store.error();
  sqlite3* db = StoreConnection::of(*store);
  EXPECT_EQ(query_integer(db, "PRAGMA user_version"), kStoreSchemaVersion);
  EXPECT_TRUE(has_table(db, "usage"));
  EXPECT_EQ(query_integer(db, "SELECT base_revision FROM entries WHERE id='old'"), 4);

  // The copy still has version 1 and no usage table, so it was taken before the upgrade.
  const Database copied = open_raw(temp.path() / "vault-before-migration.sqlite3");
  EXPECT_EQ(query_integer(copied.get(), "PRAGMA user_version"), 1);
  EXPECT_FALSE(has_table(copied.get(), "usage"));
  EXPECT_EQ(query_integer(copied.get(), "SELECT base_revision FROM entries WHERE id='old'"), 4);
}

// A file of an earlier version: the first version's tables, `more` SQL, its user_version,
// and one guest prompt "g" with `body`.
void write_earlier_file(const fs::path& database, const std::string& more, int version,
                        const std::string& body) {
  const Database db = open_raw(database);
  exec_raw(db.get(), (std::string(kFirstVersionTables) + more +
                      " PRAGMA user_version=" + std::to_string(version) + ";")
                         .c_str());
  // The prompt's JSON from prompt_text is bound as a parameter rather than spliced into the SQL.
  auto insert = Statement::prepare(db.get(), "INSERT INTO entries VALUES('guest','g',?,NULL,0)");
  insert->bind(1, prompt_text(testing::prompt("g", "guest's", body)));
  ASSERT_TRUE(insert->run());
}

// The table of this device's use of prompts, as the second version made it.
constexpr std::string_view kUsageTable =
    "CREATE TABLE usage(owner TEXT NOT NULL,id TEXT NOT NULL,last_used_at TEXT,count INTEGER "
    "NOT NULL DEFAULT 0,pinned INTEGER NOT NULL DEFAULT 0,fill_values TEXT,PRIMARY "
    "KEY(owner,id));";

// A file of the second version keeps no fingerprints: a copy of it is kept, then it gains the
// table, empty (every owner's is computed by its next backup), and the triggers that keep it
// true from then on.
TEST(StoreOpen, SecondVersionFileIsCopiedThenGainsTheKeptFingerprints) {
  TempDir temp;
  write_earlier_file(temp.path() / "vault.sqlite3", std::string(kUsageTable), 2, "body");
  auto store = Store::open(temp.path());
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(query_integer(StoreConnection::of(*store), "PRAGMA user_version"), kStoreSchemaVersion);
  // Right after the upgrade the fingerprint table holds nothing for the guest.
  EXPECT_EQ(store->kept_fingerprint("guest").value(), std::nullopt);
  // A backup computes and keeps the fingerprint of the guest's current entries, equal to
  // content_fingerprint over them.
  ASSERT_TRUE(store->backup("guest", BackupKind::automatic));
  EXPECT_EQ(store->kept_fingerprint("guest").value(),
            std::to_string(content_fingerprint(store->load_entries("guest").value())));
  // Removing an entry leaves no kept fingerprint, rather than one that no longer matches the
  // content.
  ASSERT_TRUE(store->remove_entry("guest", "g"));
  EXPECT_EQ(store->kept_fingerprint("guest").value(), std::nullopt);

  const Database copied = open_raw(temp.path() / "vault-before-migration.sqlite3");
  EXPECT_EQ(query_integer(copied.get(), "PRAGMA user_version"), 2);
  EXPECT_FALSE(has_table(copied.get(), "content_fingerprints"));
  EXPECT_EQ(query_integer(copied.get(), "SELECT count(*) FROM entries"), 1);
}

// A file of the third version keeps no earlier wordings: a copy of it is kept, then it gains
// the history, and the next change of a prompt's words is kept there.
TEST(StoreOpen, ThirdVersionFileIsCopiedThenKeepsEarlierWordings) {
  TempDir temp;
  write_earlier_file(temp.path() / "vault.sqlite3",
                     std::string(kUsageTable) +
                         " CREATE TABLE content_fingerprints(owner TEXT PRIMARY KEY,fingerprint "
                         "TEXT NOT NULL);",
                     3, "first words");
  auto store = Store::open(temp.path());
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(query_integer(StoreConnection::of(*store), "PRAGMA user_version"), kStoreSchemaVersion);
  // Saving a new body keeps the earlier wording, so history holds exactly one version, with the
  // first words.
  Prompt changed = store->entry("guest", "g").value()->prompt;
  changed.body = "second words";
  ASSERT_TRUE(store->save("guest", changed));
  const auto versions = store->history("guest", "g");
  ASSERT_TRUE(versions) << versions.error();
  ASSERT_EQ(versions->size(), 1u);
  EXPECT_EQ(versions->front().prompt.body, "first words");

  const Database copied = open_raw(temp.path() / "vault-before-migration.sqlite3");
  EXPECT_EQ(query_integer(copied.get(), "PRAGMA user_version"), 3);
  EXPECT_FALSE(has_table(copied.get(), "prompt_versions"));
  EXPECT_EQ(query_integer(copied.get(), "SELECT count(*) FROM entries"), 1);
}

TEST(StoreOpen, ReopeningKeepsWhatWasStored) {
  TempDir temp;
  {
    auto store = Store::open(temp.path());
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->set_meta("owner", "acct"));
  }
  // The copy is removed, so its absence after reopening shows that a file at the current version
  // is not copied again.
  fs::remove(temp.path() / "vault-before-migration.sqlite3");
  auto store = Store::open(temp.path());
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->meta("owner").value(), "acct");
  EXPECT_FALSE(fs::exists(temp.path() / "vault-before-migration.sqlite3"));
}

// The write-ahead log and its index take the database file's mode when SQLite creates them:
// a database still readable by others when the log is first opened leaves both readable.
TEST(StoreOpen, TheDatabaseAndItsLogAreTheOwnersAloneWhateverTheUmask) {
  // With umask 0, newly created files would get wide modes unless open sets them; the old mask is
  // put back after the loop.
  const mode_t saved = ::umask(0);
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    TempDir temp;
    if (existing) {
      {
        auto first = Store::open(temp.path());
        ASSERT_TRUE(first) << first.error();
      }
      // A library written before its files were kept private.
      for (const char* name : {"vault.sqlite3", "vault.sqlite3-wal", "vault.sqlite3-shm"}) {
        if (fs::exists(temp.path() / name)) fs::permissions(temp.path() / name, fs::perms(0666));
      }
    }
    auto store = Store::open(temp.path());
    ASSERT_TRUE(store) << store.error();
    // A write makes sure the log and its index exist before their modes are checked.
    ASSERT_TRUE(store->set_meta("owner", "acct"));
    for (const char* name : {"vault.sqlite3", "vault.sqlite3-wal", "vault.sqlite3-shm"}) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(fs::exists(temp.path() / name));
      EXPECT_EQ(mode_of(temp.path() / name), 0600u);
    }
  }
  ::umask(saved);
}

class StoreMeta : public testing::StoreTest {};

TEST_F(StoreMeta, GetOfAKeyNeverSetIsNothing) {
  // A key that was never set gives an empty optional, not an error.
  const auto value = store().meta("session");
  ASSERT_TRUE(value) << value.error();
  EXPECT_FALSE(*value);
}

TEST_F(StoreMeta, SetReplacesTheValueUnderOneKey) {
  // The text "null" and an empty string are both stored as text. A second set under the same key
  // replaces the row, leaving one.
  ASSERT_TRUE(store().set_meta("user", "null"));
  ASSERT_TRUE(store().set_meta("user", "{\"name\":\"岚\"}"));
  ASSERT_TRUE(store().set_meta("session", ""));
  EXPECT_EQ(store().meta("user").value(), "{\"name\":\"岚\"}");
  EXPECT_EQ(store().meta("session").value(), "");
  EXPECT_EQ(
      query_integer(StoreConnection::of(store()), "SELECT count(*) FROM meta WHERE key='user'"), 1);
}

TEST_F(StoreMeta, EmptyTextIsStoredAsTextWhateverViewCarriesIt) {
  // A default string_view has a null data pointer, yet it reads back as empty text.
  ASSERT_TRUE(store().set_meta("login-state", std::string_view()));
  EXPECT_EQ(store().meta("login-state").value(), "");
}

TEST_F(StoreMeta, DatabaseErrorIsReturnedAsItsText) {
  // Without the table, both meta and set_meta return SQLite's message as their error.
  exec_raw(StoreConnection::of(store()), "DROP TABLE meta");
  const auto value = store().meta("owner");
  ASSERT_FALSE(value);
  EXPECT_EQ(said(value.error()), "no such table: meta");
  const auto written = store().set_meta("owner", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(said(written.error()), "no such table: meta");
}

}  // namespace
}  // namespace lanjian
