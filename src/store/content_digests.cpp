/*
 * Keeps each owner's content fingerprint as a wrapping 64-bit sum of per-row digests. The sum is
 * adjusted on each row write rather than recomputed, and rebuilt whole by fill_content_digests.
 */
#include "store/content_digests.h"

#include <map>
#include <string>

#include "base/sqlite.h"
#include "store/fingerprint.h"

namespace lanjian {
namespace {

// SQLite's integers are signed: the sum is kept as the same 64 bits.
Result<void> keep_digest(sqlite3* db, std::string_view owner, std::uint64_t digest) {
  TRY_ASSIGN(Statement statement,
             Statement::prepare(db,
                                "INSERT INTO content_digests(owner,digest) VALUES(?,?) ON "
                                "CONFLICT(owner) DO UPDATE SET digest=excluded.digest"));
  // The cast keeps the bit pattern, and kept_digest casts back, so 2^64-3 is stored as -3 and read
  // again as 2^64-3.
  statement.bind(1, owner).bind(2, static_cast<std::int64_t>(digest));
  return statement.run();
}

}  // namespace

Result<std::uint64_t> kept_digest(sqlite3* db, std::string_view owner) {
  TRY_ASSIGN(Statement statement,
             Statement::prepare(db, "SELECT digest FROM content_digests WHERE owner=?"));
  statement.bind(1, owner);
  TRY_ASSIGN(const bool row, statement.step());
  // A missing row reads as 0, the same as the sum over no rows.
  return row ? static_cast<std::uint64_t>(statement.integer(0)) : 0;
}

Result<void> change_digest(sqlite3* db, std::string_view owner, std::uint64_t removed,
                           std::uint64_t added) {
  // When the row's digest did not change, nothing is read or written.
  if (removed == added) return {};
  TRY_ASSIGN(const std::uint64_t kept, kept_digest(db, owner));
  // Unsigned arithmetic wraps, so the order of the steps does not matter. For kept 10, removed 3
  // and added 7 the result is 14; for kept 2, removed 5 and added 0 it is 2^64-3.
  return keep_digest(db, owner, kept - removed + added);
}

Result<void> forget_digest(sqlite3* db, std::string_view owner) {
  TRY_ASSIGN(Statement statement,
             Statement::prepare(db, "DELETE FROM content_digests WHERE owner=?"));
  statement.bind(1, owner);
  return statement.run();
}

Result<void> fill_content_digests(sqlite3* db, simdjson::dom::parser& parser) {
  // std::less<> lets find take the row's string_view, so a string is built only for an owner seen
  // for the first time.
  std::map<std::string, std::uint64_t, std::less<>> sums;
  TRY_ASSIGN(Statement rows, Statement::prepare(db, "SELECT owner,data FROM entries"));
  while (true) {
    TRY_ASSIGN(const bool row, rows.step());
    if (!row) break;
    const std::string_view owner = rows.text(0);
    auto found = sums.find(owner);
    if (found == sums.end()) found = sums.emplace(std::string(owner), 0).first;
    found->second += row_digest(parser, rows.text(1));
  }
  // Clearing first drops owners that have no rows left; kept_digest then gives 0 for them.
  TRY(execute(db, "DELETE FROM content_digests"));
  for (const auto& [owner, sum] : sums) TRY(keep_digest(db, owner, sum));
  return {};
}

}  // namespace lanjian
