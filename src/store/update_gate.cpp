/*
 * Decides from version text and the update's minimum object whether an update fits the running
 * system, and prepares the data before it is installed. before_update refuses while a signed-in
 * owner has unsent changes, then makes a manual library backup and a SQLite copy of the whole
 * database in the data folder. forget_session_in_update_copy later blanks the session in that
 * copy.
 */
#include "store/update_gate.h"

#include <charconv>

#include "base/file_system.h"
#include "base/text.h"
#include "store/meta_keys.h"

namespace lanjian {
namespace {

// Pages copied per backup step; a 250-page database takes three steps, the last of which returns
// SQLITE_DONE.
constexpr int kPagesPerStep = 100;

}  // namespace

std::uint64_t major_version(std::string_view version_text) {
  const std::string text = replace_invalid_utf8(version_text);
  const std::string_view trimmed = trim_white_space(text);
  // Example: " 14.2 " trims to "14.2" and cuts to "14"; "+15" gives 15, while "14beta", "-3" and a
  // number beyond 64 bits all fail the check below and give 0.
  std::string_view major = trimmed.substr(0, trimmed.find('.'));
  if (!major.empty() && major.front() == '+') major.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(major.data(), major.data() + major.size(), value);
  if (major.empty() || error != std::errc() || end != major.data() + major.size()) return 0;
  return value;
}

std::optional<std::uint64_t> required_major(simdjson::dom::element minimum,
                                            std::string_view member) {
  simdjson::dom::element value;
  // An absent member makes get() return an error, and a minimum that is not an object has no
  // members to read; both give nothing.
  if (minimum.type() != simdjson::dom::element_type::OBJECT || minimum[member].get(value)) {
    return std::nullopt;
  }
  // Zero, negative numbers, floats such as 14.0 and strings are all refused; simdjson reports
  // UINT64 only above the int64 range, so that branch is always positive.
  if (value.type() == simdjson::dom::element_type::INT64) {
    const std::int64_t number = value.get_int64().value_unsafe();
    if (number > 0) return static_cast<std::uint64_t>(number);
  } else if (value.type() == simdjson::dom::element_type::UINT64) {
    return value.get_uint64().value_unsafe();
  }
  return std::nullopt;
}

Result<void> before_update(Store& store, std::string_view owner) {
  TRY_ASSIGN(const bool pending, store.has_pending(owner));
  // Pending changes under the guest owner do not block the update.
  if (pending && owner != kGuest) return fail(ErrorCode::pending_before_update);
  TRY(store.backup(owner, BackupKind::manual));
  return store.database_backup();
}

Result<void> Store::database_backup() {
  const std::filesystem::path destination = data_dir() / kUpdateCopyName;
  // The copy holds the session and every prompt; one an earlier build left may be readable
  // by others.
  TRY(make_private_file(destination));
  TRY(set_mode(destination, 0600));
  TRY_ASSIGN(const Database copy, open_database(destination.string()));
  // SQLite leaves an init error on the destination connection, which is why the copy's handle is
  // read for it.
  sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", connection(), "main");
  if (!backup) return database_failure(copy.get());
  int step;
  do {
    step = sqlite3_backup_step(backup, kPagesPerStep);
  } while (step == SQLITE_OK);
  // Busy or locked ends the copy at once: the update waits for no other process.
  const int finished = sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE) return database_failure(step);
  if (finished != SQLITE_OK) return database_failure(copy.get());
  return {};
}

Result<void> Store::forget_session_in_update_copy() {
  const std::filesystem::path copy_path = data_dir() / kUpdateCopyName;
  TRY_ASSIGN(const PathKind kind, path_kind(copy_path));
  // With no copy there is nothing to forget; an UPDATE that matches no session row ends without an
  // SQL error.
  if (kind == PathKind::missing) return {};
  TRY_ASSIGN(const Database copy, open_database(copy_path.string()));
  TRY_ASSIGN(Statement statement,
             Statement::prepare(copy.get(), "UPDATE meta SET value='' WHERE key=?"));
  statement.bind(1, kSessionKey);
  return statement.run();
}

}  // namespace lanjian
