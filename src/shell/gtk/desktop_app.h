#pragma once

// The desktop application: one GtkApplication per user (a second launch hands its links,
// or its wish to see the main window, to the first and ends), the main window, the setup
// of the core and the event loop.

namespace lanjian::gtk {

// Returns the process's exit status.
[[nodiscard]] int run_desktop(int argc, char** argv);

}  // namespace lanjian::gtk
