#pragma once

// The paste key pressed through XTEST, on X11: the target is told by the WM_CLASS of the
// window that had the keyboard, and the key is sent once the keyboard is back there.

#include "shell/gtk/paste_keyboard.h"

namespace lanjian::gtk {

// Whether the X server offers XTEST.
[[nodiscard]] bool x11_has_xtest();

class X11PasteKeyboard final : public PasteKeyboard {
 public:
  [[nodiscard]] std::optional<PasteKey> key_for(unsigned long window) override;
  void press(unsigned long window, const PasteKey& key,
             std::function<void(bool pressed)> done) override;
};

}  // namespace lanjian::gtk
