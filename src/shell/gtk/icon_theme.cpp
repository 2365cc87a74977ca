#include "shell/gtk/icon_theme.h"

#include <filesystem>
#include <system_error>

namespace lanjian::gtk {

Result<std::string> icon_theme_dir() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return (program.parent_path().parent_path() / "share" / "icons").string();
}

}  // namespace lanjian::gtk
