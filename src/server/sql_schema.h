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

}  // namespace lanjian::server
