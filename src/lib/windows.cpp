#include "lib/windows.h"

#include "lib/app_state.h"

namespace lanjian {

WindowOptions quick_window_options() {
  return WindowOptions{.label = std::string(kQuickWindow),
                       .page = "index.html?quick=1",
                       .title = window_title(kQuickWindow, "zh"),
                       .width = 460,
                       .height = 560,
                       .min_width = 360,
                       .min_height = 360,
                       .summoned = true};
}

std::string window_title(std::string_view label, std::string_view locale) {
  const bool english = locale == "en";
  if (label == kQuickWindow) return english ? "岚笺 · Quick copy" : "岚笺 · 快速复制";
  return "岚笺";
}

void show_main(App& app) {
  if (!app.shell.has_window(kMainWindow)) return;
  // Each step is tried even when an earlier one failed: a window that would not un-minimise
  // may still take the focus.
  static_cast<void>(app.shell.window(kMainWindow, WindowOp::show));
  static_cast<void>(app.shell.window(kMainWindow, WindowOp::unminimize));
  static_cast<void>(app.shell.window(kMainWindow, WindowOp::focus));
}

void show_quick(App& app) {
  if (app.shell.has_window(kQuickWindow)) {
    static_cast<void>(app.shell.window(kQuickWindow, WindowOp::show));
  } else if (!app.shell.create_window(quick_window_options())) {
    return;
  }
  static_cast<void>(app.shell.window(kQuickWindow, WindowOp::focus));
  static_cast<void>(app.shell.emit(kQuickShown, {}));
}

void prepare_quick(App& app) {
  if (app.shell.has_window(kQuickWindow)) return;
  WindowOptions options = quick_window_options();
  options.hidden = true;
  // Not there, it is created on demand as before.
  static_cast<void>(app.shell.create_window(options));
}

void hide_quick(App& app) {
  static_cast<void>(app.shell.window(kQuickWindow, WindowOp::hide));
}

void paste_from_quick(App& app) {
  static_cast<void>(app.shell.window(kQuickWindow, WindowOp::paste));
}

void notify(App& app, std::string_view sender) {
  static_cast<void>(app.shell.emit(kVaultChanged, sender));
}

CloseOutcome close_outcome(App& app, std::string_view label) {
  if (label == kQuickWindow) return CloseOutcome::hide;
  // A broken store would refuse the next start's work as well: nothing to come back to.
  if (app.state.store.broken()) return CloseOutcome::exit;
  return app.state.tray && app.state.tray_hosted ? CloseOutcome::hide : CloseOutcome::quit;
}

void exit_application(App& app) {
  app.shell.exit(0);
}

void request_quit(App& app) {
  if (!app.shell.emit_to(kMainWindow, kQuitRequested)) exit_application(app);
}

}  // namespace lanjian
