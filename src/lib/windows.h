#pragma once

// The two windows, the change event and the close rule. Window operations that fail are
// left alone: a window that cannot be shown or focused is no reason to fail the caller.

#include <string>
#include <string_view>

#include "bundle_config.h"
#include "lib/app.h"
#include "lib/shell.h"

namespace lanjian {

// The main window is the one the bundle describes; the shell creates it at start.
inline constexpr std::string_view kMainWindow = bundle::kMainWindowLabel;
inline constexpr std::string_view kQuickWindow = "quick";
inline constexpr std::string_view kVaultChanged = "vault-changed";
// Told to the pages: the quick window was just shown (its page readies the search for a new
// query); quitting was asked for (the main page runs its discard guard, then calls `quit`).
inline constexpr std::string_view kQuickShown = "quick-shown";
inline constexpr std::string_view kQuitRequested = "quit-requested";

// The quick window's attributes; it is created on first demand.
[[nodiscard]] WindowOptions quick_window_options();
// A window's title in the interface's language (`locale` as the settings hold it).
[[nodiscard]] std::string window_title(std::string_view label, std::string_view locale);

// Shows, un-minimises and focuses the main window; it is never re-created.
void show_main(App& app);
// Shows and focuses the quick window, creating it the first time, and tells its page.
void show_quick(App& app);
// Creates the quick window hidden, when it is not there yet, so that its page is loaded and
// its first show is drawn at once.
void prepare_quick(App& app);
// Hides the quick window (after a copy, or Esc in an empty search).
void hide_quick(App& app);
// Hides the quick window after a pick and pastes the pick into the window the user came from.
void paste_from_quick(App& app);
// Tells every window's page that the library changed. `sender` is the label of the window
// whose call made the change (its page has the answer and need not reload), empty when no
// window did.
void notify(App& app, std::string_view sender);

enum class CloseOutcome {
  hide,  // cancel the close and hide the window
  quit,  // keep the window; quitting is asked for as the tray's Quit asks (`request_quit`)
  exit,  // let the application end now
};

// What closing the window `label` means. The quick window only hides. The main window hides
// while the tray icon offers a way back; without the tray or without anything on the desktop
// that shows it, closing it quits through the main page's discard guard, like every other way
// out; once the store is broken nothing can be saved or asked, and it ends the application.
// Runs on the main thread: it reads `AppState::tray` and `tray_hosted` and never takes the
// store.
[[nodiscard]] CloseOutcome close_outcome(App& app, std::string_view label);

// Asks the event loop to end with status 0.
void exit_application(App& app);
// The user asked to quit (the tray's item, or closing the main window with no tray to come
// back through): the main page may hold unsaved input, so it is
// asked first and ends the application through `quit` once its guard passed. Without a main
// page ready to answer (no window, or still loading and so holding no input) it ends at once.
void request_quit(App& app);

}  // namespace lanjian
