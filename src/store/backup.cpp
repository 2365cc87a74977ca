#include "store/backup.h"

#include <string>

#include "base/atomic_write.h"
#include "base/error_words.h"
#include "base/file_system.h"
#include "store/backup_folders.h"
#include "store/fingerprint.h"
#include "store/meta_keys.h"
#include "store/render.h"
#include "store/store.h"

namespace lanjian {
namespace {

namespace fs = std::filesystem;

std::string meta_key(std::string_view prefix, std::string_view owner) {
  std::string key(prefix);
  key += owner;
  return key;
}

// A backup folder that is a link could lead the writes, and retention's removals, anywhere.
Result<void> refuse_link(PathKind kind, const fs::path& folder) {
  if (kind == PathKind::link) return fail(ErrorCode::linked_backup_folder, folder.string());
  return {};
}

// Creates the owner folder when missing and takes its lock; another process on the same
// data directory (the desktop application and lanjian-cli) waits until this one is done.
Result<FolderLock> lock_owner_folder(const fs::path& owner_folder) {
  TRY(make_private_folders(owner_folder));
  TRY_ASSIGN(const PathKind owner_kind, path_kind(owner_folder));
  TRY(refuse_link(owner_kind, owner_folder));
  return FolderLock::acquire(owner_folder);
}

// A new folder appears complete or not at all: both files are written into a temporary
// folder beside it, which is renamed into place. The day's folder, once there, has its files
// replaced one at a time, each whole.
Result<void> write_folder(const fs::path& folder, std::string_view prompts,
                          std::string_view restore) {
  TRY_ASSIGN(const PathKind existing, path_kind(folder));
  TRY(refuse_link(existing, folder));
  if (existing == PathKind::folder) {
    TRY(atomic_write(folder / kPromptsFileName, prompts));
    return atomic_write(folder / kRestoreFileName, restore);
  }
  TRY_ASSIGN(TemporaryFolder temporary,
             TemporaryFolder::create(folder.parent_path(), kIncompleteBackupPrefix));
  TRY(atomic_write(temporary.path() / kPromptsFileName, prompts));
  TRY(atomic_write(temporary.path() / kRestoreFileName, restore));
  return temporary.keep(folder);
}

}  // namespace

std::string restore_document(const std::vector<Entry>& entries, std::string_view created_at) {
  std::string text;
  JsonWriter writer(text, 2);
  writer.begin_object();
  writer.key("created_at");
  writer.string(created_at);
  writer.key("format");
  writer.string(kRestoreFormat);
  writer.key("prompts");
  writer.begin_array();
  for (const Entry& entry : entries) {
    if (!entry.prompt.purged_at) write_prompt_sorted(writer, entry.prompt);
  }
  writer.end_array();
  writer.key("version");
  writer.integer(kRestoreVersion);
  writer.end_object();
  return text;
}

Result<void> write_backup_folder(const BackupPlan& plan) {
  TRY_ASSIGN(const FolderLock lock, lock_owner_folder(plan.owner_folder));
  return write_folder(plan.folder, render_text(plan.entries, {}),
                      restore_document(plan.entries, format_timestamp(plan.time)));
}

Result<void> keep_newest_backups(const BackupPlan& plan) {
  TRY_ASSIGN(const FolderLock lock, lock_owner_folder(plan.owner_folder));
  return keep_newest_backups(plan.owner_folder, plan.folder.filename().string(), plan.time);
}

Result<std::optional<std::string>> Store::kept_fingerprint(std::string_view owner) {
  TRY_ASSIGN(Statement statement,
             Statement::prepare(connection(),
                                "SELECT fingerprint FROM content_fingerprints WHERE owner=?"));
  statement.bind(1, owner);
  TRY_ASSIGN(const bool row, statement.step());
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(std::string(statement.text(0)));
}

Result<void> Store::read_content(BackupPlan& plan) {
  // Holding the write lock from the read on: no other connection's write can land between
  // the rows read and the fingerprint kept for them.
  TRY_ASSIGN(Transaction transaction, Transaction::begin_immediate(connection()));
  TRY_ASSIGN(plan.entries, load_entries(plan.owner));
  plan.fingerprint = std::to_string(content_fingerprint(plan.entries));
  // Keeping the value only spares the next backup a read of the rows: when it cannot be
  // written (a full disk), the backup goes on without it, and its own writes report the disk.
  Result<void> kept = keep_fingerprint(plan.owner, plan.fingerprint);
  if (kept) kept = transaction.commit();
  if (!kept) log_failure("lanjian", kept.error());
  return {};
}

Result<void> Store::keep_fingerprint(std::string_view owner, std::string_view fingerprint) {
  TRY_ASSIGN(
      Statement keep,
      Statement::prepare(connection(),
                         "INSERT INTO content_fingerprints(owner,fingerprint) VALUES(?,?) "
                         "ON CONFLICT(owner) DO UPDATE SET fingerprint=excluded.fingerprint"));
  keep.bind(1, owner).bind(2, fingerprint);
  return keep.run();
}

Result<BackupPlan> Store::plan_backup(std::string_view owner, BackupKind kind,
                                      std::optional<TimePoint> seen) {
  BackupPlan plan;
  plan.owner = owner;
  // One reading of the clock names the folder, the day and the file's time alike.
  plan.time = now_point();
  plan.day = format_date(kind == BackupKind::automatic ? seen.value_or(plan.time) : plan.time);
  TRY_ASSIGN(const fs::path root, backup_root());
  plan.owner_folder = owner_backups(root, owner);
  if (kind == BackupKind::manual) {
    plan.folder = plan.owner_folder / format_precise_name(plan.time);
    TRY(read_content(plan));
    return plan;
  }
  plan.folder = plan.owner_folder / plan.day;
  TRY_ASSIGN(const std::optional<std::string> last, meta(meta_key(kBackupContentKey, owner)));
  // The content as last backed up: nothing to write, and the rows are not read.
  TRY_ASSIGN(const std::optional<std::string> kept, kept_fingerprint(owner));
  if (kept && kept == last) {
    plan.fingerprint = *kept;
    plan.unchanged = true;
    return plan;
  }
  TRY(read_content(plan));
  plan.unchanged = last == plan.fingerprint;
  return plan;
}

Result<void> Store::record_backup(const BackupPlan& plan) {
  TRY(set_meta(meta_key(kBackupDayKey, plan.owner), plan.day));
  return set_meta(meta_key(kBackupContentKey, plan.owner), plan.fingerprint);
}

Result<fs::path> Store::backup(std::string_view owner, BackupKind kind) {
  TRY_ASSIGN(const BackupPlan plan, plan_backup(owner, kind));
  if (plan.unchanged) return plan.folder;
  TRY(write_backup_folder(plan));
  TRY(record_backup(plan));
  TRY(keep_newest_backups(plan));
  return plan.folder;
}

}  // namespace lanjian
