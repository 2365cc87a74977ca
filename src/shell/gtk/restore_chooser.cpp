/*
 * Answers a WebKit single-file chooser request with a native GTK dialog that opens in the backups
 * folder, or in its parent before that folder exists. choose_restore_file shows the dialog and
 * holds a reference on the request. on_response, run when the dialog answers, selects the chosen
 * file or cancels, then releases both the request and the dialog.
 */
#include "shell/gtk/restore_chooser.h"

#include <string>
#include <system_error>

#include "shell/gtk/glib_handles.h"

namespace lanjian::gtk {
namespace {

const char* restore_chooser_title(std::string_view locale) {
  // Only the exact locale "en" gets the English title; any other value, "en-US" included, gets
  // Chinese.
  return locale == "en" ? "Choose restore.json from a backup" : "选择备份中的 restore.json";
}

// The owner's folder once a backup was written there; until then the folder above it, which
// the settings name.
std::filesystem::path existing_start(const std::filesystem::path& backups) {
  std::error_code error;
  // The backups folder is tried first, then its parent. An error from is_directory counts as no
  // folder, and with neither folder present the dialog keeps its own start.
  for (const std::filesystem::path& folder : {backups, backups.parent_path()}) {
    if (!folder.empty() && std::filesystem::is_directory(folder, error)) return folder;
  }
  return {};
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  // Any response but accept, or an accept without a filename, leaves file empty, so the request is
  // cancelled.
  const GText file(response == GTK_RESPONSE_ACCEPT
                       ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                       : nullptr);
  if (file) {
    const char* const files[] = {file.get(), nullptr};
    webkit_file_chooser_request_select_files(request, files);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(request);
  // The dialog's one reference, from its creation, is dropped here once it has answered.
  g_object_unref(dialog);
}

}  // namespace

bool choose_restore_file(GtkWindow* parent, WebKitFileChooserRequest* request,
                         const std::filesystem::path& backups, std::string_view locale) {
  if (webkit_file_chooser_request_get_select_multiple(request)) return false;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      restore_chooser_title(locale), parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // The page's accept list ("restore.json") as WebKit reads it.
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (const std::filesystem::path start = existing_start(backups); !start.empty()) {
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
  }
  // Released in the response: the request is answered then.
  g_object_ref(request);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return true;
}

}  // namespace lanjian::gtk
