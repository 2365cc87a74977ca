#pragma once

// The two windows, the change event and the close rule. Window operations that fail are
// left alone: a window that cannot be shown or focused is no reason to fail the caller.

#include <string_view>

#include "lib/app.h"
#include "lib/shell.h"

namespace lanjian {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kQuickWindow = "quick";
inline constexpr std::string_view kVaultChanged = "vault-changed";

// The quick window's attributes; it is created on first demand.
[[nodiscard]] WindowSpec quick_window_spec();

// Shows, un-minimises and focuses the main window; it is never re-created.
void show_main(App& app);
// Shows and focuses the quick window, creating it the first time.
void show_quick(App& app);
// Tells every window's page that the library changed.
void notify(App& app);

enum class CloseOutcome {
  hide,  // cancel the close and hide the window
  exit,  // let the application end
};

// What closing the window `label` means. The quick window only hides. The main window hides
// while the tray icon offers a way back; without the tray, or when the settings cannot be
// read, closing it ends the application.
[[nodiscard]] CloseOutcome close_outcome(App& app, std::string_view label);

// Asks the event loop to end with status 0.
void exit_application(App& app);

}  // namespace lanjian
