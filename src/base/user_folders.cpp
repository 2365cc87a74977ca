/*
 * Resolves an XDG base folder: the named variable if it holds an absolute path, otherwise HOME
 * joined with the given part; an empty HOME counts as unset.
 */
#include "base/user_folders.h"

#include <stdlib.h>

namespace lanjian {

std::optional<std::filesystem::path> user_folder(const char* variable,
                                                 std::string_view under_home) {
  if (const char* value = secure_getenv(variable)) {
    const std::filesystem::path base(value);
    if (base.is_absolute()) return base;
  }
  const char* home = secure_getenv("HOME");
  if (!home || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / under_home;
}

}  // namespace lanjian
