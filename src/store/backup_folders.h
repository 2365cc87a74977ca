#pragma once

// The folders of an owner's backups: which of them are backups, and keeping the newest.

#include <filesystem>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace lanjian {

// Where a backup is written before it is complete; retention removes what a killed attempt
// left under this prefix (the owner folder's lock shows no live attempt can own it).
inline constexpr std::string_view kIncompleteBackupPrefix = ".incomplete-";

// A name this program gives backup folders: the day ("2026-03-01") or the instant of a
// manual backup ("2026-03-01_10-00-00-123456789").
[[nodiscard]] bool is_backup_name(std::string_view name);

// Keeps the newest backups of the owner folder, `written` (the folder this call wrote) always
// among them. Only complete backups count: real folders (not links) with a backup's name,
// not dated after `now`, holding both files; nothing else there is counted or removed.
// The caller holds the owner folder's lock.
[[nodiscard]] Result<void> keep_newest_backups(const std::filesystem::path& owner_folder,
                                               std::string_view written, TimePoint now);

}  // namespace lanjian
