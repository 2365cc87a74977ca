#pragma once

// Pasting a pick into the window the user came from, and giving the clipboard back: what
// the picker's summons and its pick mean for the clipboard and the keyboard. The clipboard
// and the keyboard are interfaces, so the order of the steps is the same on every desktop
// and is tested with fakes. Main thread only.

#include <functional>
#include <memory>

#include "shell/gtk/paste_keyboard.h"

namespace lanjian::gtk {

class PickClipboard {
 public:
  virtual ~PickClipboard() = default;
  // As the picker is summoned: keeps what the clipboard and PRIMARY hold, to give back.
  virtual void remember() = 0;
  // The pick is on the clipboard: offers it from here (as PRIMARY too with `primary`), runs
  // `ready` once it is offered and `taken` once a program has read it.
  virtual void offer_pick(bool primary, std::function<void()> ready,
                          std::function<void()> taken) = 0;
  // Puts back what `remember` kept.
  virtual void give_back() = 0;
};

class PickPaste {
 public:
  // Without a keyboard (`PasteWay::none`) a pick is only copied. `unpressed` runs when a
  // paste key could not be pressed.
  PickPaste(std::unique_ptr<PasteKeyboard> keyboard, PickClipboard& clipboard,
            std::function<void()> unpressed);

  [[nodiscard]] bool can_paste() const { return keyboard_ != nullptr; }
  // The picker is being shown over `window` (the X window that has the keyboard, 0 where
  // none is known).
  void summoned(unsigned long window);
  // The picker was hidden with its pick on the clipboard: pastes it into the window it was
  // summoned over, then gives the clipboard back what it held before. False when there is
  // nowhere to paste into; the pick then stays on the clipboard, as it does when the paste
  // key could not be pressed or no program reads the pick.
  bool paste();

 private:
  std::unique_ptr<PasteKeyboard> keyboard_;
  PickClipboard& clipboard_;
  std::function<void()> unpressed_;
  unsigned long target_ = 0;
};

}  // namespace lanjian::gtk
