#include "store/store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/file_system.h"

namespace lanjian {
namespace {

namespace fs = std::filesystem;

constexpr int kBusyTimeoutMs = 5000;
constexpr const char* kConnectionPragmas = "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;";
// What only this device knows about a prompt: when and how often it was copied, whether it
// is pinned, the values last filled into its variables. Never synced, backed up or exported.
constexpr std::string_view kUsageTable =
    "CREATE TABLE IF NOT EXISTS usage(owner TEXT NOT NULL,id TEXT NOT NULL,last_used_at TEXT,"
    "count INTEGER NOT NULL DEFAULT 0,pinned INTEGER NOT NULL DEFAULT 0,fill_values TEXT,"
    "PRIMARY KEY(owner,id)); ";
constexpr std::string_view kEntryTables =
    "CREATE TABLE IF NOT EXISTS entries(owner TEXT NOT NULL,id TEXT NOT NULL,data TEXT NOT "
    "NULL,operation_id TEXT,base_revision INTEGER NOT NULL,PRIMARY KEY(owner,id)); CREATE "
    "TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY,value TEXT NOT NULL); ";

// The content fingerprint (store/fingerprint.h) of each owner's entries as they are now, kept
// so that an automatic backup of an unchanged library reads no row. Any write of an owner's
// rows, by this store, another process or a hand, deletes the owner's value in the same
// statement (the triggers): a value present is never stale, and the backup computes a missing
// one from the rows it reads anyway.
constexpr std::string_view kFingerprintTable =
    "CREATE TABLE IF NOT EXISTS content_fingerprints(owner TEXT PRIMARY KEY,fingerprint TEXT "
    "NOT NULL); CREATE TRIGGER IF NOT EXISTS entries_inserted AFTER INSERT ON entries BEGIN "
    "DELETE FROM content_fingerprints WHERE owner=NEW.owner; END; CREATE TRIGGER IF NOT EXISTS "
    "entries_updated AFTER UPDATE ON entries BEGIN DELETE FROM content_fingerprints WHERE owner "
    "IN (OLD.owner,NEW.owner); END; CREATE TRIGGER IF NOT EXISTS entries_deleted AFTER DELETE "
    "ON entries BEGIN DELETE FROM content_fingerprints WHERE owner=OLD.owner; END; ";

// The earlier wordings of each prompt (store/history.h): `data` is the prompt's compact form
// as it stood, `at` its `updated_at` then. Two wordings may carry one stamp (saves within a
// millisecond, another device's clock): `seq` keeps both, and orders them.
constexpr std::string_view kHistoryTable =
    "CREATE TABLE IF NOT EXISTS prompt_versions(seq INTEGER PRIMARY KEY,owner TEXT NOT NULL,id "
    "TEXT NOT NULL,at TEXT NOT NULL,data TEXT NOT NULL); CREATE INDEX IF NOT EXISTS "
    "prompt_versions_by_prompt ON prompt_versions(owner,id,at,seq); ";

// The batch that brings a file of `version` (0: nothing of ours yet; 1: entries and meta
// only; 2: no kept fingerprints; 3: no history) to the current version in one transaction.
std::string upgrade_batch(std::int64_t version) {
  std::string batch = "BEGIN IMMEDIATE; ";
  if (version == 0) batch += kEntryTables;
  if (version <= 1) batch += kUsageTable;
  batch += kFingerprintTable;
  batch += kHistoryTable;
  batch += "PRAGMA user_version=" + std::to_string(kStoreSchemaVersion) + "; COMMIT;";
  return batch;
}

// The connection settings come after the version check (see open): switching a file in
// the rollback journal to the write-ahead log rewrites its header.
Result<Database> connect(const fs::path& database, bool configure) {
  TRY_ASSIGN(Database db, open_database(database.string()));
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  if (configure) TRY(execute(db.get(), kConnectionPragmas));
  return db;
}

Result<std::int64_t> schema_version(sqlite3* db) {
  TRY_ASSIGN(Statement statement, Statement::prepare(db, "PRAGMA user_version"));
  TRY_ASSIGN(const bool row, statement.step());
  if (!row) return fail_text("PRAGMA user_version returned no row");
  return statement.integer(0);
}

// A failed batch leaves its transaction open; roll it back so the file keeps its previous
// state and the connection stays usable.
Result<void> run_batch(sqlite3* db, const char* batch) {
  auto created = execute(db, batch);
  if (!created && !sqlite3_get_autocommit(db)) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return created;
}

// SQLite gives the write-ahead log and its index the database file's mode when it creates
// them: the database (and a log an earlier run left) is made private before the log is
// opened for writing.
Result<void> restrict_database_files(const fs::path& database) {
  TRY(set_mode(database, 0600));
  for (const char* suffix : {"-wal", "-shm"}) {
    const fs::path companion = fs::path(database.string() + suffix);
    if (::chmod(companion.c_str(), 0600) != 0 && errno != ENOENT) {
      return file_failure(errno, companion);
    }
  }
  return {};
}

Result<void> write_meta(sqlite3* db, std::string_view key, std::string_view value) {
  TRY_ASSIGN(Statement statement,
             Statement::prepare(db,
                                "INSERT INTO meta(key,value) VALUES(?,?) ON CONFLICT(key) DO "
                                "UPDATE SET value=excluded.value"));
  statement.bind(1, key).bind(2, value);
  return statement.run();
}

}  // namespace

Store::Store(fs::path data_dir, Database connection, Clock clock)
    : data_dir_(std::move(data_dir)),
      connection_(std::move(connection)),
      clock_(std::move(clock)),
      parser_(std::make_unique<simdjson::dom::parser>()),
      texts_(std::make_unique<EntryTextCache>()) {}

Result<Store> Store::open(const fs::path& data_dir, Clock clock) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return file_failure(ec.value(), data_dir);

  const fs::path database = data_dir / kDatabaseName;
  // SQLite would create a new file readable by others.
  TRY(make_private_file(database));
  TRY_ASSIGN(Database db, connect(database, false));
  // Read first so that a newer release's file is refused before anything could touch it.
  TRY_ASSIGN(const std::int64_t version, schema_version(db.get()));
  if (version > kStoreSchemaVersion) return fail(ErrorCode::newer_schema);
  // The size before the journal switch, which writes a header page into a new file: a file
  // that held nothing has nothing to keep a copy of.
  struct stat info {};
  if (::stat(database.c_str(), &info) != 0) return file_failure(errno, database);
  TRY(set_mode(data_dir, 0700));
  TRY(restrict_database_files(database));
  TRY(execute(db.get(), kConnectionPragmas));

  // Every upgrade of a file that holds something is preceded by a copy of it as it was.
  if (version >= 0 && version < kStoreSchemaVersion) {
    if (version > 0 || info.st_size > 0) {
      TRY(execute(db.get(), "PRAGMA wal_checkpoint(FULL)"));
      // Copying through a second descriptor while the connection is open would drop the
      // connection's POSIX locks when that descriptor closes, letting another process
      // delete the write-ahead log under us. Close, copy, reopen.
      db.reset();
      TRY(copy_file_replacing(database, data_dir / kMigrationCopyName));
      TRY_ASSIGN(db, connect(database, true));
    }
    TRY(run_batch(db.get(), upgrade_batch(version).c_str()));
  }

  return Store(data_dir, std::move(db), std::move(clock));
}

std::string Store::now() const {
  return format_timestamp(clock_());
}

Result<std::optional<std::string>> Store::meta(std::string_view key) {
  TRY_ASSIGN(Statement statement,
             Statement::prepare(connection(), "SELECT value FROM meta WHERE key=?"));
  statement.bind(1, key);
  TRY_ASSIGN(const bool row, statement.step());
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(std::string(statement.text(0)));
}

Result<void> Store::set_meta(std::string_view key, std::string_view value) {
  return write_meta(connection(), key, value);
}

Result<void> Store::set_meta_many(std::initializer_list<MetaValue> values) {
  TRY_ASSIGN(Transaction transaction, Transaction::begin(connection()));
  for (const MetaValue& value : values) TRY(write_meta(connection(), value.key, value.value));
  return transaction.commit();
}

}  // namespace lanjian
