#include "shell/gtk/icon_theme.h"

#include <gtk/gtk.h>

#include <filesystem>

#include "base/file_system.h"
#include "bundle_config.h"
#include "shell/gtk/glib_handles.h"

namespace lanjian::gtk {
namespace {

// The folder above the theme folder of an icon file (…/icons/hicolor/scalable/apps/x.svg →
// …/icons), or nothing when the file is not inside a hicolor theme.
std::filesystem::path themes_folder_of(const std::filesystem::path& icon) {
  for (std::filesystem::path folder = icon.parent_path(); folder.has_relative_path();
       folder = folder.parent_path()) {
    if (folder.filename() == "hicolor") return folder.parent_path();
  }
  return {};
}

}  // namespace

Result<std::string> find_application_icon() {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!gtk_icon_theme_has_icon(theme, bundle::kIdentifier)) {
    TRY_ASSIGN(const std::filesystem::path program, own_executable());
    const auto beside = program.parent_path().parent_path() / "share" / "icons";
    gtk_icon_theme_append_search_path(theme, beside.c_str());
  }
  const GObjectPtr<GtkIconInfo> info(
      gtk_icon_theme_lookup_icon(theme, bundle::kIdentifier, 128, GtkIconLookupFlags{}));
  // Without the icon the tray still works (the panel shows its placeholder); no folder then.
  if (!info) return std::string();
  const char* file = gtk_icon_info_get_filename(info.get());
  return file ? themes_folder_of(file).string() : std::string();
}

}  // namespace lanjian::gtk
