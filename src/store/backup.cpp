#include "store/backup.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "base/atomic_write.h"
#include "base/file_system.h"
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

// Keeps the newest `kBackupsKept` folders of the owner. Names are dates and timestamps, so
// byte order is age order; every subdirectory counts, plain files are never touched.
Result<void> prune(const fs::path& owner_folder) {
  std::error_code ec;
  fs::directory_iterator listing(owner_folder, ec);
  if (ec) return fail(error_code_text(ec, owner_folder));
  std::vector<fs::path> folders;
  // An entry that cannot be examined is left out; a link to a directory counts as one.
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    std::error_code unreadable;
    if (listing->is_directory(unreadable)) folders.push_back(listing->path());
  }
  if (ec) return fail(error_code_text(ec, owner_folder));
  if (folders.size() <= kBackupsKept) return {};
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  for (std::size_t i = 0; i < folders.size() - kBackupsKept; ++i) {
    fs::remove_all(folders[i], ec);
    if (ec) return fail(error_code_text(ec, folders[i]));
  }
  return {};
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
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(error_code_text(ec, folder));
  TRY(atomic_write(folder / kPromptsFileName, render_text(entries, {})));
  TRY(atomic_write(folder / kRestoreFileName, restore_document(entries, format_timestamp(time))));
  TRY(set_meta(meta_key(kBackupDayKey, owner), day));
  TRY(set_meta(meta_key(kBackupContentKey, owner), fingerprint_text));
  TRY(prune(owner_folder));
  return folder;
}

}  // namespace lanjian
