#pragma once

// The kept content fingerprints (store/fingerprint.h), one per owner in the table
// `content_digests`, written in the same transaction as the rows they sum. Only the store's
// own files call these; the migration that made the table fills it.

#include <sqlite3.h>

#include <cstdint>
#include <string_view>

#include <simdjson.h>

#include "base/result.h"

namespace lanjian {

inline constexpr const char* kContentDigestsTable =
    "CREATE TABLE IF NOT EXISTS content_digests(owner TEXT PRIMARY KEY,digest INTEGER NOT "
    "NULL); ";

// The owner's kept fingerprint; 0 (the sum of nothing) for an owner with no rows.
[[nodiscard]] Result<std::uint64_t> kept_digest(sqlite3* db, std::string_view owner);
// Moves the owner's fingerprint by a row's hash before and after a write.
[[nodiscard]] Result<void> change_digest(sqlite3* db, std::string_view owner, std::uint64_t removed,
                                         std::uint64_t added);
// The owner's rows are all gone.
[[nodiscard]] Result<void> forget_digest(sqlite3* db, std::string_view owner);
// Computes every owner's fingerprint from its rows and keeps it, replacing what was kept.
[[nodiscard]] Result<void> fill_content_digests(sqlite3* db, simdjson::dom::parser& parser);

}  // namespace lanjian
