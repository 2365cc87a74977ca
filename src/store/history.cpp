/*
 * Keeps and serves a prompt's earlier wordings in the prompt_versions table. keep_replaced_version
 * takes the prompt a write replaces and the one that replaces it: it stores the old compact text
 * under its updated_at when the words changed, then prunes, or drops every version when the new
 * prompt is purged. history lists them newest first. restore_version writes one version's words
 * over the current prompt through save, so the words it displaces become a version too.
 * move_history and the forget functions keep the rows in step with entries that change owner or
 * id, or are deleted.
 */
#include "store/history.h"

#include "records/prompt_fields.h"
#include "store/store.h"

namespace lanjian {
namespace {

// Newest first; when two versions share one at, the higher seq comes first.
constexpr const char* kSelectVersions =
    "SELECT at,data FROM prompt_versions WHERE owner=? AND id=? ORDER BY at DESC,seq DESC";
// Of two wordings stamped alike, the later.
constexpr const char* kSelectVersion =
    "SELECT data FROM prompt_versions WHERE owner=? AND id=? AND at=? ORDER BY seq DESC LIMIT 1";
// seq is left to SQLite, so two versions stamped alike both stay.
constexpr const char* kInsertVersion =
    "INSERT INTO prompt_versions(owner,id,at,data) VALUES(?,?,?,?)";
// Older than the cutoff and not among the newest kept: both rules let it go.
constexpr const char* kPruneVersions =
    "DELETE FROM prompt_versions WHERE owner=?1 AND id=?2 AND at<?3 AND seq NOT IN (SELECT seq "
    "FROM prompt_versions WHERE owner=?1 AND id=?2 ORDER BY at DESC,seq DESC LIMIT ?4)";
constexpr const char* kForgetVersions = "DELETE FROM prompt_versions WHERE owner=? AND id=?";
constexpr const char* kForgetOwnerVersions = "DELETE FROM prompt_versions WHERE owner=?";
// Owner and id change together, so a prompt moved to another owner keeps its versions under its
// new id.
constexpr const char* kMoveVersions =
    "UPDATE prompt_versions SET owner=?,id=? WHERE owner=? AND id=?";

}  // namespace

// Each row is parsed with the store's shared parser; one unreadable row fails the whole call
// rather than being skipped.
Result<std::vector<PromptVersion>> Store::history(std::string_view owner, std::string_view id) {
  TRY_ASSIGN(Statement statement, Statement::prepare(connection(), kSelectVersions));
  statement.bind(1, owner).bind(2, id);
  std::vector<PromptVersion> versions;
  while (true) {
    TRY_ASSIGN(const bool row, statement.step());
    if (!row) break;
    TRY_ASSIGN(Prompt prompt, read_prompt_text(parser(), statement.text(1)));
    versions.push_back({std::string(statement.text(0)), std::move(prompt)});
  }
  return versions;
}

// The entry is checked before the version is looked up: a missing entry gives no_entry, a purged
// one purged, and an unknown at gives no_version.
Result<Prompt> Store::restore_version(std::string_view owner, std::string_view id,
                                      std::string_view at) {
  TRY_ASSIGN(const std::optional<Entry> current, entry(owner, id));
  if (!current) return fail(ErrorCode::no_entry);
  if (current->prompt.purged_at) return fail(ErrorCode::purged);
  TRY_ASSIGN(Statement statement, Statement::prepare(connection(), kSelectVersion));
  statement.bind(1, owner).bind(2, id).bind(3, at);
  TRY_ASSIGN(const bool row, statement.step());
  if (!row) return fail(ErrorCode::no_version);
  TRY_ASSIGN(const Prompt version, read_prompt_text(parser(), statement.text(0)));
  // The words come back; where the prompt stands (trash, conflict copy) and its sync state
  // stay as they are now.
  Prompt restored = current->prompt;
  // Only fields whose role is words come from the version; every other field of the current prompt
  // is kept, and save then stamps it as a new edit.
  for_each_prompt_field([&](const auto& field) {
    if (field.role == FieldRole::words) restored.*field.member = version.*field.member;
  });
  return save(owner, std::move(restored));
}

// A purged next prompt forgets all versions instead of storing one; a purged replaced prompt or
// unchanged words store nothing.
Result<void> Store::keep_replaced_version(std::string_view owner, const Prompt& replaced,
                                          const Prompt& next) {
  if (next.purged_at) return forget_history(owner, next.id);
  if (replaced.purged_at || same_in(FieldRole::words, replaced, next)) return {};
  TRY_ASSIGN(Statement insert, Statement::prepare(connection(), kInsertVersion));
  // The version is named by the replaced prompt's updated_at, when its words were written, not
  // when they were replaced.
  insert.bind(1, owner)
      .bind(2, replaced.id)
      .bind(3, replaced.updated_at)
      .bind(4, prompt_text(replaced));
  TRY(insert.run());
  TRY_ASSIGN(Statement prune, Statement::prepare(connection(), kPruneVersions));
  // Example: with 100 kept, a 101st version deletes the oldest only if its at is before now minus
  // kVersionAge; younger versions all stay.
  prune.bind(1, owner)
      .bind(2, replaced.id)
      .bind(3, format_timestamp(now_point() - kVersionAge))
      .bind(4, kVersionsKept);
  return prune.run();
}

Result<void> Store::forget_history(std::string_view owner, std::string_view id) {
  TRY_ASSIGN(Statement statement, Statement::prepare(connection(), kForgetVersions));
  statement.bind(1, owner).bind(2, id);
  return statement.run();
}

Result<void> Store::forget_owner_history(std::string_view owner) {
  TRY_ASSIGN(Statement statement, Statement::prepare(connection(), kForgetOwnerVersions));
  statement.bind(1, owner);
  return statement.run();
}

// The destination is bound first because the SET placeholders come before the WHERE ones.
Result<void> Store::move_history(std::string_view from_owner, std::string_view from_id,
                                 std::string_view to_owner, std::string_view to_id) {
  TRY_ASSIGN(Statement statement, Statement::prepare(connection(), kMoveVersions));
  statement.bind(1, to_owner).bind(2, to_id).bind(3, from_owner).bind(4, from_id);
  return statement.run();
}

}  // namespace lanjian
