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
};

}  // namespace lanjian::server
