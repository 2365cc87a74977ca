#pragma once

// The page asks for a file through WebKit's file chooser. The page's one chooser of a single
// file is the restore file's: it opens in the folder of the owner's backups, where every
// restore.json is, rather than in the file chooser's recent files. A chooser of several
// files (other tools' files to import) stays WebKit's own.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string_view>

namespace lanjian::gtk {

// Answers `request` through a dialog over `parent` that opens in `backups` (or, before the
// first backup, the folder above it) and titled in `locale`; the answer comes with the
// dialog's response. False, without answering, for a request of several files.
[[nodiscard]] bool choose_restore_file(GtkWindow* parent, WebKitFileChooserRequest* request,
                                       const std::filesystem::path& backups,
                                       std::string_view locale);

}  // namespace lanjian::gtk
