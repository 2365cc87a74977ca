#include "store/store.h"

namespace lanjian {

Result<std::filesystem::path> Store::backup_root() {
  TRY_ASSIGN(const Settings current, settings());
  if (!current.backup_dir.empty()) return std::filesystem::path(current.backup_dir);
  return data_dir() / "backups";
}

}  // namespace lanjian
