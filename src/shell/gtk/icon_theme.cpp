#include "shell/gtk/icon_theme.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <system_error>

#include "bundle_config.h"

namespace lanjian::gtk {

Result<void> find_application_icon() {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (gtk_icon_theme_has_icon(theme, bundle::kIdentifier)) return {};
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  const auto beside = program.parent_path().parent_path() / "share" / "icons";
  gtk_icon_theme_append_search_path(theme, beside.c_str());
  return {};
}

}  // namespace lanjian::gtk
