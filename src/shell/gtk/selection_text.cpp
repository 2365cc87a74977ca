/*
 * Reads selection text asynchronously through GTK's clipboard and hands the result to callbacks;
 * request_captured_text chains two reads, PRIMARY and then CLIPBOARD.
 */
#include "shell/gtk/selection_text.h"

#include <memory>
#include <utility>

namespace lanjian::gtk {
namespace {

bool has_words(const std::optional<std::string>& text) {
  return text && text->find_first_not_of(" \t\r\n") != std::string::npos;
}

}  // namespace

void request_text(GdkAtom selection, std::function<void(std::optional<std::string>)> then) {
  using Then = std::function<void(std::optional<std::string>)>;
  gtk_clipboard_request_text(
      gtk_clipboard_get_for_display(gdk_display_get_default(), selection),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        // The heap copy made for the C callback is owned here, so it is freed after its single
        // run.
        const std::unique_ptr<Then> then(static_cast<Then*>(data));
        (*then)(text ? std::optional<std::string>(text) : std::nullopt);
      },
      new Then(std::move(then)));
}

void request_captured_text(std::function<void(std::string)> then) {
  request_text(GDK_SELECTION_PRIMARY, [then = std::move(then)](std::optional<std::string> primary) {
    if (has_words(primary)) return then(std::move(*primary));
    // The clipboard is asked only when PRIMARY comes back blank. then is copied, not moved,
    // because the outer lambda is not mutable and its capture is const.
    request_text(GDK_SELECTION_CLIPBOARD, [then](std::optional<std::string> clipboard) {
      then(has_words(clipboard) ? std::move(*clipboard) : std::string());
    });
  });
}

}  // namespace lanjian::gtk
