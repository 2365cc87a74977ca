#pragma once

// The key that pastes in a window, told by its class (WM_CLASS): Ctrl+V in ordinary
// programs; terminals keep Ctrl+V for the program running in them and paste with a key of
// their own, and those of the X tradition paste the PRIMARY selection rather than the
// clipboard. Every known terminal is in one table (paste_keys.cpp).

#include <string_view>

namespace lanjian::gtk {

struct PasteKey {
  // The key's X keysym name ("v", "Insert").
  std::string_view key;
  bool control = false;
  bool shift = false;
  // The key pastes the PRIMARY selection, not the clipboard.
  bool primary = false;

  bool operator==(const PasteKey&) const = default;
};

inline constexpr PasteKey kCtrlV{.key = "v", .control = true};

// The paste key of a window whose WM_CLASS has this instance and class name (either may be
// empty), compared without regard to case.
[[nodiscard]] PasteKey paste_key_for(std::string_view instance, std::string_view window_class);

}  // namespace lanjian::gtk
