/*
 * Works out where backups go: the backup_dir setting when it is set, otherwise "backups" under the
 * data directory, with one subfolder per owner.
 */
#include "store/store.h"

namespace lanjian {

Result<std::filesystem::path> Store::backup_root() {
  TRY_ASSIGN(const Settings current, settings());
  return backup_root(current);
}

std::filesystem::path Store::backup_root(const Settings& settings) const {
  // An empty setting means no choice was made, so the default under the data directory applies.
  if (!settings.backup_dir.empty()) return std::filesystem::path(settings.backup_dir);
  return data_dir() / "backups";
}

std::filesystem::path Store::owner_backups(const std::filesystem::path& root,
                                           std::string_view owner) {
  return root / owner;
}

}  // namespace lanjian
