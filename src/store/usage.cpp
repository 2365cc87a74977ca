/*
 * Keeps usage rows keyed by owner and prompt id. Each copy is an upsert that counts it, and
 * pinning is a separate upsert. uses() reads back only rows whose prompt still exists in entries.
 * forget_use and move_use delete or rekey a row, and data_version reads SQLite's counter of
 * commits by other connections.
 */
#include "store/store.h"

namespace lanjian {
namespace {

// A first copy inserts count 1; later ones raise it (3 becomes 4) and refresh the time, while
// coalesce keeps the stored fill values when this copy binds NULL.
constexpr const char* kRecordUse =
    "INSERT INTO usage(owner,id,last_used_at,count,fill_values) VALUES(?,?,?,1,?) ON "
    "CONFLICT(owner,id) DO UPDATE SET last_used_at=excluded.last_used_at,count=count+1,"
    "fill_values=coalesce(excluded.fill_values,fill_values)";
// Pinning a prompt that was never copied still creates its row, with every other column left to
// the table's defaults.
constexpr const char* kSetPinned =
    "INSERT INTO usage(owner,id,pinned) VALUES(?,?,?) ON CONFLICT(owner,id) DO UPDATE SET "
    "pinned=excluded.pinned";
// Rows of prompts that are gone (a sign-out that cleared the partition, a deletion that
// came through sync) stay behind harmlessly; the join leaves them out.
constexpr const char* kSelectUses =
    "SELECT u.id,u.last_used_at,u.count,u.pinned,u.fill_values FROM usage u JOIN entries e ON "
    "e.owner=u.owner AND e.id=u.id WHERE u.owner=? ORDER BY u.id";
constexpr const char* kForgetUse = "DELETE FROM usage WHERE owner=? AND id=?";
// Since (owner,id) is the upserts' conflict target and so unique, moving onto a key that already
// has a row fails rather than merging the two.
constexpr const char* kMoveUse = "UPDATE usage SET owner=?,id=? WHERE owner=? AND id=?";

// Keeps a NULL column apart from empty text.
std::optional<std::string> optional_text(const Statement& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return std::string(row.text(column));
}

}  // namespace

Result<void> Store::record_use(std::string_view owner, std::string_view id,
                               const std::optional<std::string>& values) {
  TRY_ASSIGN(Statement statement, Statement::prepare(connection(), kRecordUse));
  statement.bind(1, owner).bind(2, id).bind(3, now()).bind(4, values);
  return statement.run();
}

Result<void> Store::set_pinned(std::string_view owner, std::string_view id, bool pinned) {
  TRY_ASSIGN(Statement statement, Statement::prepare(connection(), kSetPinned));
  statement.bind(1, owner).bind(2, id).bind(3, std::int64_t{pinned ? 1 : 0});
  return statement.run();
}

Result<std::vector<PromptUse>> Store::uses(std::string_view owner) {
  TRY_ASSIGN(Statement statement, Statement::prepare(connection(), kSelectUses));
  statement.bind(1, owner);
  std::vector<PromptUse> uses;
  while (true) {
    // A step error returns at once, dropping the rows read so far.
    TRY_ASSIGN(const bool row, statement.step());
    if (!row) break;
    uses.push_back(PromptUse{std::string(statement.text(0)), optional_text(statement, 1),
                             statement.integer(2), statement.integer(3) != 0,
                             optional_text(statement, 4)});
  }
  return uses;
}

Result<void> Store::forget_use(std::string_view owner, std::string_view id) {
  TRY_ASSIGN(Statement statement, Statement::prepare(connection(), kForgetUse));
  statement.bind(1, owner).bind(2, id);
  return statement.run();
}

Result<void> Store::move_use(std::string_view from_owner, std::string_view from_id,
                             std::string_view to_owner, std::string_view to_id) {
  TRY_ASSIGN(Statement statement, Statement::prepare(connection(), kMoveUse));
  // The SET placeholders come first in the statement, so the new key binds to 1 and 2 and the old
  // key to 3 and 4.
  statement.bind(1, to_owner).bind(2, to_id).bind(3, from_owner).bind(4, from_id);
  return statement.run();
}

Result<std::int64_t> Store::data_version() {
  // SQLite's data_version changes when another connection commits to the file, not for this
  // connection's own writes; comparing two readings shows whether the database changed elsewhere.
  TRY_ASSIGN(Statement statement, Statement::prepare(connection(), "PRAGMA data_version"));
  TRY_ASSIGN(const bool row, statement.step());
  if (!row) return fail_text("PRAGMA data_version returned no row");
  return statement.integer(0);
}

}  // namespace lanjian
