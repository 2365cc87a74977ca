#include "store/backup.h"

#include <string>

#include "base/atomic_write.h"
#include "base/file_system.h"
#include "store/backup_folders.h"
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

Result<BackupPlan> Store::plan_backup(std::string_view owner, BackupKind kind,
                                      std::optional<TimePoint> seen) {
  BackupPlan plan;
  plan.owner = owner;
  TRY_ASSIGN(const std::uint64_t fingerprint, kept_fingerprint(owner));
  plan.fingerprint = std::to_string(fingerprint);
  // One reading of the clock names the folder, the day and the file's time alike.
  plan.time = now_point();
  plan.day = format_date(kind == BackupKind::automatic ? seen.value_or(plan.time) : plan.time);
  TRY_ASSIGN(const fs::path root, backup_root());
  plan.owner_folder = root / owner;
  if (kind == BackupKind::manual) {
    plan.folder = plan.owner_folder / format_precise_name(plan.time);
  } else {
    TRY_ASSIGN(const std::optional<std::string> last, meta(meta_key(kBackupContentKey, owner)));
    plan.folder = plan.owner_folder / plan.day;
    plan.unchanged = last == plan.fingerprint;
    // Nothing to write: the rows are not read.
    if (plan.unchanged) return plan;
  }
  TRY_ASSIGN(plan.entries, load_entries(owner));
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
