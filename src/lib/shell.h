#pragma once

// The platform layer: every operation of the desktop that the core calls. One backend per
// platform (gtk for the desktop, headless for lanjian-cli and tests), chosen only in an
// executable's main. Calls may come from any worker thread; a backend forwards what must
// run on its main thread there and, for dialogs, blocks the calling worker until answered.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lanjian {

struct Settings;

struct WindowOptions {
  std::string label;
  std::string page;  // address relative to the page root, e.g. "index.html?quick=1"
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  // A picker summoned over other work: each show centres it on the monitor that has the
  // pointer, and hiding it gives the focus back to the window that had it before.
  bool summoned = false;
  // Created without being shown: its page loads now, so that its first show is drawn at once.
  bool hidden = false;
};

// `paste` hides a summoned window and pastes what the clipboard holds into the window that
// had the keyboard before it was shown, then gives the clipboard back what it held before;
// where nothing can be pasted into, it only hides (the text stays on the clipboard).
enum class WindowOp { show, focus, unminimize, hide, close, paste };

// The operation's name as the headless front end reports it.
[[nodiscard]] constexpr std::string_view window_op_name(WindowOp op) {
  switch (op) {
    case WindowOp::show:
      return "show";
    case WindowOp::focus:
      return "focus";
    case WindowOp::unminimize:
      return "unminimize";
    case WindowOp::hide:
      return "hide";
    case WindowOp::close:
      return "close";
    case WindowOp::paste:
      return "paste";
  }
  return "";
}

// The running operating system: the member name a minimum-version object uses for it
// ("linux", "macos") and the version text the system reports (kernel release, sw_vers).
struct OsVersion {
  std::string member;
  std::string text;
};

class Shell {
 public:
  virtual ~Shell() = default;

  [[nodiscard]] virtual bool has_window(std::string_view label) = 0;
  [[nodiscard]] virtual Result<void> window(std::string_view label, WindowOp op) = 0;
  [[nodiscard]] virtual Result<void> create_window(const WindowOptions& options) = 0;
  [[nodiscard]] virtual Result<void> set_tray_visible(bool visible) = 0;
  // What the shell draws itself follows the settings: the language of the tray menu, the
  // window titles and the dialogs, and the windows' background colour before the page paints.
  virtual void follow_settings(const Settings& settings) = 0;
  // Dispatches the event to the page of every window, hidden ones included. Its detail is
  // {"sender": label} naming the window whose call caused it (that page already has the
  // answer), or null when no window did (`sender` empty).
  [[nodiscard]] virtual Result<void> emit(std::string_view event, std::string_view sender) = 0;
  // The event, detail null, to the page of one window; fails when there is no such window or
  // its page has not finished loading (its listeners are not there yet).
  [[nodiscard]] virtual Result<void> emit_to(std::string_view label, std::string_view event) = 0;
  // Opens a URL or a folder with the system's default handler.
  [[nodiscard]] virtual Result<void> open(std::string_view target) = 0;
  // Native dialogs; nothing when the user cancels.
  [[nodiscard]] virtual Result<std::optional<std::string>> pick_folder(std::string_view title) = 0;
  [[nodiscard]] virtual Result<std::optional<std::string>> save_file(
      std::string_view proposed_name) = 0;
  [[nodiscard]] virtual Result<OsVersion> os_version() = 0;
  // Ends the event loop with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace lanjian
