#pragma once

// The tables of both storages, in SQL that SQLite, PostgreSQL and the PostgreSQL-compatible
// distributed engines all accept: plain types, no extensions, composite primary keys.

namespace lanjian::server {

inline constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS users(id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, "
    "password_hash TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS sign_in_tokens(token_hash TEXT PRIMARY KEY, "
    "user_id TEXT NOT NULL, expires_at BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS sessions(session_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL, "
    "created_at BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id)",
    "CREATE TABLE IF NOT EXISTS prompts(user_id TEXT NOT NULL, id TEXT NOT NULL, "
    "data TEXT NOT NULL, PRIMARY KEY(user_id, id))",
    "CREATE TABLE IF NOT EXISTS operations(user_id TEXT NOT NULL, operation_id TEXT NOT NULL, "
    "acknowledgement TEXT NOT NULL, PRIMARY KEY(user_id, operation_id))",
    // Sign-in limits and the server's secret (storage.h, attempt_limiter.h): every server on
    // one database counts in the same rows and signs with the same secret.
    "CREATE TABLE IF NOT EXISTS sign_in_attempts(scope TEXT NOT NULL, subject TEXT NOT NULL, "
    "window_end BIGINT NOT NULL, attempts BIGINT NOT NULL, PRIMARY KEY(scope, subject))",
    "CREATE TABLE IF NOT EXISTS sign_in_addresses(user_id TEXT NOT NULL, address TEXT NOT NULL, "
    "signed_in_at BIGINT NOT NULL, PRIMARY KEY(user_id, address))",
    "CREATE TABLE IF NOT EXISTS server_secrets(name TEXT PRIMARY KEY, value TEXT NOT NULL)",
};

// Columns later releases added to the tables above. A storage adds each one missing when it
// opens (to a new database as to an old one), then runs `fill` for the rows already there.
struct AddedColumn {
  const char* table;
  const char* column;
  const char* definition;
  const char* fill;  // nullptr when older rows keep the default
  // `fill`'s one parameter ($1, which SQLite reads too): the time of the upgrade in ms.
  bool fill_takes_time;
};

inline constexpr AddedColumn kAddedColumns[] = {
    // A session ends when it has not been used for a while (storage.h).
    {"sessions", "last_used_at", "BIGINT NOT NULL DEFAULT 0",
     "UPDATE sessions SET last_used_at=created_at", false},
    // Acknowledgements are kept only while a client may still ask for them again (sync.h):
    // the prompt each one is of, and when it was given. Older rows are of no known prompt and
    // count as given at the upgrade.
    {"operations", "prompt_id", "TEXT NOT NULL DEFAULT ''", nullptr, false},
    {"operations", "acknowledged_at", "BIGINT NOT NULL DEFAULT 0",
     "UPDATE operations SET acknowledged_at=$1", true},
};

// Indexes over added columns, made once the columns exist.
inline constexpr const char* kAddedIndexes[] = {
    "CREATE INDEX IF NOT EXISTS sessions_by_last_use ON sessions(last_used_at)",
    ("CREATE INDEX IF NOT EXISTS operations_by_prompt "
     "ON operations(user_id, prompt_id, acknowledged_at)"),
    "CREATE INDEX IF NOT EXISTS operations_by_age ON operations(user_id, acknowledged_at)",
};

}  // namespace lanjian::server
