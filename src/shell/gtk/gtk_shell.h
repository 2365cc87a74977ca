#pragma once

// The desktop backend of the platform layer: GTK windows each holding a web view of the
// page, the tray icon, native dialogs, the default handler for URLs and folders. Every
// operation may be called from any thread; the work itself runs on the main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/shell.h"
#include "lib/windows.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/gtk_pick_clipboard.h"
#include "shell/gtk/pick_paste.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/window_memory.h"

namespace lanjian::gtk {

// What the shell asks of the application, on the main thread.
struct ShellEvents {
  // What a close request of the window `label` means.
  std::function<CloseOutcome(std::string_view label)> close;
  // Closing a window asked to quit (`CloseOutcome::quit`): the window stays until it is done.
  std::function<void()> quit;
  std::function<void(TrayItem)> tray;
  // The folder of the shown library's backups, where the chooser of a restore file opens;
  // answered without waiting for the store.
  std::function<std::filesystem::path()> backups_folder;
};

class GtkShell final : public Shell {
 public:
  // Built on the main thread, after GTK is initialised. With `window_state`, the main
  // window's size, position and maximised state are kept in that file across starts.
  // A pick in a summoned window is pasted through `paste_keyboard` (none: only copied).
  GtkShell(GtkApplication* application, Bridge& bridge, ShellEvents events,
           std::filesystem::path window_state = {},
           std::unique_ptr<PasteKeyboard> paste_keyboard = nullptr);
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;
  ~GtkShell() override;

  [[nodiscard]] bool has_window(std::string_view label) override;
  [[nodiscard]] Result<void> window(std::string_view label, WindowOp op) override;
  [[nodiscard]] Result<void> create_window(const WindowOptions& options) override;
  [[nodiscard]] Result<void> set_tray_visible(bool visible) override;
  void follow_settings(const Settings& settings) override;
  [[nodiscard]] Result<void> emit(std::string_view event, std::string_view sender) override;
  [[nodiscard]] Result<void> emit_to(std::string_view label, std::string_view event) override;
  [[nodiscard]] Result<void> open(std::string_view target) override;
  [[nodiscard]] Result<std::optional<std::string>> pick_folder(std::string_view title) override;
  [[nodiscard]] Result<std::optional<std::string>> save_file(
      std::string_view proposed_name) override;
  [[nodiscard]] Result<OsVersion> os_version() override;
  void exit(int code) override;

  // Dispatches `event` with `detail` (JSON text) to the page of the window `label` without
  // waiting for the main thread; nothing happens when the window or its page is not there.
  // For news a worker reports as it goes (a download's progress).
  void post_event_to(std::string_view label, std::string_view event, std::string_view detail);
  // The same without waiting for the page either: a page still loading gets the event once
  // it has loaded (its listeners are there then).
  void deliver_event_to(std::string_view label, std::string_view event, std::string_view detail);

  // The PRIMARY selection's text for the page of the window `label`: a summoned window's is
  // what was selected when it was summoned (the picker's own search may have taken PRIMARY
  // since), any other's what is selected now; empty for none. Waits for the main thread and
  // the selection's owner, so never call it there.
  [[nodiscard]] std::string selection_for(std::string_view label);

  // Whether a pick can be pasted where the user came from.
  [[nodiscard]] bool can_paste() const { return pick_paste_.can_paste(); }

  // The status the event loop's end should give the process.
  [[nodiscard]] int exit_code() const { return exit_code_; }

 private:
  struct PageWindow {
    GtkWindow* window;
    WebKitWebView* view;
    bool summoned;
    // The page has finished loading: its scripts, and so its listeners, are there.
    bool loaded = false;
    // The X window that had the focus before a summoned window was shown; 0 for none.
    unsigned long focus_before = 0;
    // A summoned window's PRIMARY text as it was shown.
    std::string selection_at_show{};
    // Events for a page still loading.
    std::vector<std::string> waiting_scripts{};
  };
  struct CloseHandler;
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                                      gpointer self);
  static gboolean on_focus_out(GtkWidget* window, GdkEvent*, gpointer self);
  static gboolean on_focus_gone(gpointer self);

  // Main thread only, as are the members below.
  [[nodiscard]] Result<void> create_on_main(const WindowOptions& options);
  [[nodiscard]] GtkWindow* main_window() const;
  void show_window(PageWindow& page);
  void hide_window(PageWindow& page);
  // A summoned window's pick: hidden, the keyboard given back, the pick pasted there.
  void hide_and_paste(PageWindow& page);
  // A summoned window is a picker: no frame, not in the task bar or the pager, above the
  // other windows, gone when the user turns to another window.
  void make_picker(GtkWindow* window);
  // The windows' background, and each view's before its page paints, in the theme's paper.
  void paint_background(WebKitWebView* view) const;
  void paint_window_background() const;
  [[nodiscard]] Result<std::optional<std::string>> run_file_dialog(GtkFileChooserAction action,
                                                                   std::string title,
                                                                   std::string proposed_name);

  GtkApplication* application_;
  Bridge& bridge_;
  ShellEvents events_;
  WebKitWebContext* context_;
  // Added to every window: what GTK draws before the view is there, in the paper colour.
  GtkCssProvider* window_background_;
  std::map<std::string, PageWindow, std::less<>> windows_;
  std::unique_ptr<Tray> tray_;
  std::optional<WindowMemory> main_memory_;
  GtkPickClipboard pick_clipboard_;
  PickPaste pick_paste_;
  guint focus_gone_timer_ = 0;
  std::string locale_ = "zh";
  bool dark_ = false;
  std::atomic<int> exit_code_ = 0;
};

}  // namespace lanjian::gtk
