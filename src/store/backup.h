#pragma once

// The names and the restore file's text shared by the backup, the restore and their tests,
// and the steps of a backup that need no store.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "records/records.h"

namespace lanjian {

inline constexpr std::string_view kPromptsFileName = "prompts.md";
inline constexpr std::string_view kRestoreFileName = "restore.json";
inline constexpr std::string_view kRestoreFormat = "tavrin-vault";
inline constexpr std::int64_t kRestoreVersion = 1;
inline constexpr std::size_t kBackupsKept = 30;

// The restore file: pretty-printed, keys sorted, the prompts that are not purged.
[[nodiscard]] std::string restore_document(const std::vector<Entry>& entries,
                                           std::string_view created_at);

// Which backup `Store::backup` writes.
enum class BackupKind {
  manual,     // always a new timestamp-named folder
  automatic,  // the day's folder, written only when the content changed since the last one
};

// One backup to write, read with the store held (`Store::plan_backup`).
struct BackupPlan {
  std::string owner;
  std::filesystem::path owner_folder;
  std::filesystem::path folder;
  TimePoint time;              // of the backup: restore.json's `created_at`
  std::string day;             // remembered as the last backup's day
  std::string fingerprint;     // of the content
  std::vector<Entry> entries;  // left empty when `unchanged`
  // An automatic backup of the content the last backup holds: nothing to write.
  bool unchanged = false;
};

// Writes the plan's folder, holding the owner folder's lock (which another process's
// backups wait for too): a new folder appears complete or not at all. Needs no store.
[[nodiscard]] Result<void> write_backup_folder(const BackupPlan& plan);

// Retention after the plan's folder was written: the newest backups of its owner stay.
[[nodiscard]] Result<void> keep_newest_backups(const BackupPlan& plan);

}  // namespace lanjian
