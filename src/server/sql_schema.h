#pragma once

// The tables of both storages as a list of migrations, in SQL that SQLite, PostgreSQL and the
// PostgreSQL-compatible distributed engines all accept: plain types, no extensions, composite
// primary keys. schema_migration.h runs them.
//
// A database's version is the number of migrations it has had, kept in the one row of
// `schema_version`. Databases written before the schema had versions have no such table and
// count as version 0; what they hold is nothing, the tables of version 1, or part or all of
// version 2 (the columns and tables were added one release at a time before versions came).
// So the steps of migrations 1 and 2 leave what they find in place: tables and indexes are
// made IF NOT EXISTS, and a column is added (and its older rows filled) only when missing,
// which also keeps a second fill from overwriting values written since. A later migration
// runs only on a database whose version is known and needs no such care.

#include <cstdint>
#include <iterator>
#include <span>

namespace lanjian::server {

// One step of a migration: `statement` run as it is, unless the step adds a column.
struct MigrationStep {
  const char* statement;
  // A step that adds a column names it: its `statement` (the ALTER TABLE) runs only when
  // `table` lacks `column`, and then `fill`, when set, gives the rows already there their
  // value.
  const char* table = nullptr;
  const char* column = nullptr;
  const char* fill = nullptr;
  // `fill` takes the time of the migration, in ms since the epoch, as $1.
  bool fill_takes_time = false;
};

// Accounts, sign-in tokens, sessions, each account's prompts and the acknowledgements of its
// operations.
inline constexpr MigrationStep kVersion1[] = {
    {"CREATE TABLE IF NOT EXISTS users(id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, "
     "password_hash TEXT NOT NULL)"},
    {"CREATE TABLE IF NOT EXISTS sign_in_tokens(token_hash TEXT PRIMARY KEY, "
     "user_id TEXT NOT NULL, expires_at BIGINT NOT NULL)"},
    {"CREATE TABLE IF NOT EXISTS sessions(session_hash TEXT PRIMARY KEY, "
     "user_id TEXT NOT NULL, created_at BIGINT NOT NULL)"},
    {"CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id)"},
    {"CREATE TABLE IF NOT EXISTS prompts(user_id TEXT NOT NULL, id TEXT NOT NULL, "
     "data TEXT NOT NULL, PRIMARY KEY(user_id, id))"},
    {"CREATE TABLE IF NOT EXISTS operations(user_id TEXT NOT NULL, "
     "operation_id TEXT NOT NULL, acknowledgement TEXT NOT NULL, "
     "PRIMARY KEY(user_id, operation_id))"},
};

inline constexpr MigrationStep kVersion2[] = {
    // A session ends when it has not been used for a while (storage.h); older sessions count
    // as last used when they began.
    {.statement = "ALTER TABLE sessions ADD COLUMN last_used_at BIGINT NOT NULL DEFAULT 0",
     .table = "sessions",
     .column = "last_used_at",
     .fill = "UPDATE sessions SET last_used_at=created_at"},
    {"CREATE INDEX IF NOT EXISTS sessions_by_last_use ON sessions(last_used_at)"},
    // Acknowledgements are kept only while a client may still ask for them again (sync.h):
    // the prompt each one is of, and when it was given. Older ones are of no known prompt
    // and count as given at the migration.
    {.statement = "ALTER TABLE operations ADD COLUMN prompt_id TEXT NOT NULL DEFAULT ''",
     .table = "operations",
     .column = "prompt_id"},
    {.statement = "ALTER TABLE operations ADD COLUMN acknowledged_at BIGINT NOT NULL DEFAULT 0",
     .table = "operations",
     .column = "acknowledged_at",
     .fill = "UPDATE operations SET acknowledged_at=$1",
     .fill_takes_time = true},
    {"CREATE INDEX IF NOT EXISTS operations_by_prompt "
     "ON operations(user_id, prompt_id, acknowledged_at)"},
    {"CREATE INDEX IF NOT EXISTS operations_by_age ON operations(user_id, acknowledged_at)"},
    // Sign-in limits and the server's secret (storage.h, attempt_limiter.h): every server on
    // one database counts in the same rows and signs with the same secret.
    {"CREATE TABLE IF NOT EXISTS sign_in_attempts(scope TEXT NOT NULL, "
     "subject TEXT NOT NULL, window_end BIGINT NOT NULL, attempts BIGINT NOT NULL, "
     "PRIMARY KEY(scope, subject))"},
    {"CREATE TABLE IF NOT EXISTS sign_in_addresses(user_id TEXT NOT NULL, "
     "address TEXT NOT NULL, signed_in_at BIGINT NOT NULL, PRIMARY KEY(user_id, address))"},
    {"CREATE TABLE IF NOT EXISTS server_secrets(name TEXT PRIMARY KEY, value TEXT NOT NULL)"},
};

// Each account's revision (storage.h): moved by every push that stores a prompt, named by the
// pull's ETag, so that a device whose library is current is told so without reading it.
inline constexpr MigrationStep kVersion3[] = {
    {"ALTER TABLE users ADD COLUMN revision BIGINT NOT NULL DEFAULT 0"},
};

// In order: migration n brings a database of version n - 1 to version n. Append only; a
// released migration is never changed.
inline constexpr std::span<const MigrationStep> kMigrations[] = {kVersion1, kVersion2, kVersion3};
inline constexpr auto kSchemaVersion = static_cast<std::int64_t>(std::size(kMigrations));

// The version table: made when missing before the version is read (a database of version 0
// then reads no row), rewritten after the migrations ran.
inline constexpr const char* kCreateVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_version(version BIGINT NOT NULL)";
inline constexpr const char* kReadVersion = "SELECT version FROM schema_version";
inline constexpr const char* kForgetVersion = "DELETE FROM schema_version";
inline constexpr const char* kWriteVersion = "INSERT INTO schema_version(version) VALUES($1)";

}  // namespace lanjian::server
