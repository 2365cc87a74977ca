#include "store/backup.h"

#include <string>

#include "base/atomic_write.h"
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
  if (kind == PathKind::link) return fail(std::string(kLinkedBackupFolder) + folder.string());
  return {};
}

// A new folder appears complete or not at all: both files are written into a temporary
// folder beside it, which is renamed into place. The day's folder, once there, has its files
// replaced one at a time, each whole.
Result<void> write_backup_folder(const fs::path& folder, std::string_view prompts,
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

Result<fs::path> Store::backup(std::string_view owner, BackupKind kind) {
  TRY_ASSIGN(const std::vector<Entry> entries, load_entries(owner));
  return backup(owner, kind, entries);
}

Result<fs::path> Store::backup(std::string_view owner, BackupKind kind,
                               const std::vector<Entry>& entries) {
  const std::string fingerprint_text = std::to_string(content_fingerprint(entries));
  // One reading of the clock names the folder, the day and the file's time alike.
  const TimePoint time = now_point();
  const std::string day = format_date(time);
  TRY_ASSIGN(const fs::path root, backup_root());
  const fs::path owner_folder = root / owner;

  fs::path folder;
  if (kind == BackupKind::manual) {
    folder = owner_folder / format_precise_name(time);
  } else {
    TRY_ASSIGN(const std::optional<std::string> last, meta(meta_key(kBackupContentKey, owner)));
    folder = owner_folder / day;
    if (last == fingerprint_text) return folder;
  }
  TRY(make_private_folders(owner_folder));
  TRY_ASSIGN(const PathKind owner_kind, path_kind(owner_folder));
  TRY(refuse_link(owner_kind, owner_folder));
  // Another process on the same data directory (the desktop application and lanjian-cli)
  // waits here until this backup and its retention are done.
  TRY_ASSIGN(const FolderLock lock, FolderLock::acquire(owner_folder));
  TRY(write_backup_folder(folder, render_text(entries, {}),
                          restore_document(entries, format_timestamp(time))));
  TRY(set_meta(meta_key(kBackupDayKey, owner), day));
  TRY(set_meta(meta_key(kBackupContentKey, owner), fingerprint_text));
  TRY(keep_newest_backups(owner_folder, folder.filename().string(), time));
  return folder;
}

}  // namespace lanjian
