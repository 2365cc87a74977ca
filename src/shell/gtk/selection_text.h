#pragma once

// Reading the text the desktop's selections hold (CLIPBOARD, PRIMARY), without waiting: the
// owner of a selection is another program, which answers through the main loop. Main thread
// only.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace lanjian::gtk {

// Asks `selection` for its text and hands it to `then` (nothing when it holds none, or no
// text, or its owner did not answer).
void request_text(GdkAtom selection, std::function<void(std::optional<std::string>)> then);

// The text a capture starts from: the PRIMARY selection (what was last selected, anywhere),
// else the clipboard's text, else an empty text. A selection of only blanks counts as none.
void request_captured_text(std::function<void(std::string)> then);

}  // namespace lanjian::gtk
