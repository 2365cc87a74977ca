#include "shell/gtk/pick_paste.h"

#include <utility>

namespace lanjian::gtk {

PickPaste::PickPaste(std::unique_ptr<PasteKeyboard> keyboard, PickClipboard& clipboard,
                     std::function<void()> unpressed)
    : keyboard_(std::move(keyboard)), clipboard_(clipboard), unpressed_(std::move(unpressed)) {}

void PickPaste::summoned(unsigned long window) {
  target_ = window;
  if (keyboard_) clipboard_.remember();
}

bool PickPaste::paste() {
  if (!keyboard_) return false;
  const auto key = keyboard_->key_for(target_);
  if (!key) return false;
  const unsigned long target = std::exchange(target_, 0);
  // The key is pressed only once the pick is offered from here, so that the program reading
  // it tells this process that it has been taken; only then is the clipboard given back.
  clipboard_.offer_pick(
      key->primary,
      [this, target, key = *key] {
        keyboard_->press(target, key, [this](bool pressed) {
          if (!pressed) unpressed_();
        });
      },
      [this] { clipboard_.give_back(); });
  return true;
}

}  // namespace lanjian::gtk
