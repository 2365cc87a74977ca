/*
 * Decides which folders under an owner's backup folder count as backups, and prunes the oldest of
 * them. A folder counts by its name pattern, its kind and what it holds. keep_newest_backups lists
 * the folder once and sets aside leftovers of interrupted attempts. It also collects the complete
 * backups other than the one just written. It then removes the leftovers and, from the collected
 * names, the oldest.
 */
#include "store/backup_folders.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_system.h"
#include "store/backup.h"

namespace lanjian {
namespace {

namespace fs = std::filesystem;

// '9' stands for any digit; every other character must be itself.
bool matches(std::string_view name, std::string_view form) {
  // The lengths must agree first, so the loop can index both views. "2026-03-01" matches kDayForm;
  // "2026-3-01" does not.
  if (name.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const bool digit = name[i] >= '0' && name[i] <= '9';
    if (form[i] == '9' ? !digit : name[i] != form[i]) return false;
  }
  return true;
}

constexpr std::string_view kDayForm = "9999-99-99";
constexpr std::string_view kInstantForm = "9999-99-99_99-99-99-999999999";

bool is_file(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a regular file does not count as a file.
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

bool is_complete(const fs::path& folder) {
  return is_file(folder / kPromptsFileName) && is_file(folder / kRestoreFileName);
}

}  // namespace

bool is_backup_name(std::string_view name) {
  return matches(name, kDayForm) || matches(name, kInstantForm);
}

Result<void> keep_newest_backups(const fs::path& owner_folder, std::string_view written,
                                 TimePoint now) {
  // A name of either form compares as text with the same form of the present.
  const std::string today = format_date(now);
  const std::string this_instant = format_precise_name(now);
  const auto in_future = [&](std::string_view name) {
    // Both forms are zero-padded, so text order is time order. With today "2026-03-01", the name
    // "2026-03-02" is in the future, so it is neither counted nor removed.
    return name > (name.size() == today.size() ? today : this_instant);
  };

  std::error_code ec;
  fs::directory_iterator listing(owner_folder, ec);
  if (ec) return file_failure(ec.value(), owner_folder);
  std::vector<std::string> backups;
  std::vector<fs::path> abandoned;
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    std::error_code unreadable;
    // Links and other non-directories are passed over. An entry whose status cannot be read is
    // also skipped, because its type is not directory.
    if (listing->symlink_status(unreadable).type() != fs::file_type::directory) continue;
    const std::string name = listing->path().filename().string();
    if (name.starts_with(kIncompleteBackupPrefix)) {
      abandoned.push_back(listing->path());
    } else if (name != written && is_backup_name(name) && !in_future(name) &&
               is_complete(listing->path())) {
      backups.push_back(name);
    }
  }
  if (ec) return file_failure(ec.value(), owner_folder);

  for (const fs::path& folder : abandoned) TRY(remove_tree(folder));
  // The names order the backups by age, oldest first; the written folder takes one of
  // the places kept.
  std::sort(backups.begin(), backups.end());
  const std::size_t kept_besides = kBackupsKept - 1;
  // With kBackupsKept at 30, 29 others stay. From 35 collected names, i runs from 0 to 5, so the
  // six oldest are removed.
  for (std::size_t i = 0; i + kept_besides < backups.size(); ++i) {
    TRY(remove_tree(owner_folder / backups[i]));
  }
  return {};
}

}  // namespace lanjian
