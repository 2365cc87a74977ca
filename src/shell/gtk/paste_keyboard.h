#pragma once

// Pressing the paste key in another program's window. Each desktop lets a program do that
// its own way: on X11 the XTEST extension sends key events to whichever window has the
// keyboard; on Wayland only the RemoteDesktop portal's keyboard may, once the user has
// allowed it. Both serve the one interface below, which the pick's paste (`pick_paste`)
// uses without knowing which it has. Main thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "shell/gtk/paste_keys.h"

namespace lanjian::gtk {

class PasteKeyboard {
 public:
  virtual ~PasteKeyboard() = default;

  // The paste key of `window` (the X window that had the keyboard when the picker was
  // summoned, 0 where none is known); nothing when there is nowhere to paste into.
  [[nodiscard]] virtual std::optional<PasteKey> key_for(unsigned long window) = 0;
  // Once the picker is hidden and the keyboard is on its way back to `window`: presses `key`
  // there as soon as the window has the keyboard. `done(pressed)` runs later on the main
  // thread; false when the key could not be pressed (the window never took the keyboard,
  // the key is not on the keyboard's layout, the user refused the portal).
  virtual void press(unsigned long window, const PasteKey& key,
                     std::function<void(bool pressed)> done) = 0;
};

// Which keyboard serves this desktop, from what it offers: XTEST on an X11 display first,
// else the RemoteDesktop portal (Wayland), else none, and a pick is only copied.
enum class PasteWay { x11, portal, none };
[[nodiscard]] PasteWay choose_paste_way(bool x11_display, bool xtest, bool remote_desktop_portal);

// The keyboard of `way`; none for PasteWay::none. The portal keeps the user's consent in
// `consent_file`.
[[nodiscard]] std::unique_ptr<PasteKeyboard> make_paste_keyboard(
    PasteWay way, const std::filesystem::path& consent_file);

// What this desktop offers, asked of the display and the session bus (a short, blocking
// question to the portal).
[[nodiscard]] PasteWay this_desktops_paste_way();

}  // namespace lanjian::gtk
