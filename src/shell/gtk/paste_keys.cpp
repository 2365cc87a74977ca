#include "shell/gtk/paste_keys.h"

#include <array>

#include "base/text.h"

namespace lanjian::gtk {
namespace {

constexpr PasteKey kCtrlShiftV{.key = "v", .control = true, .shift = true};
// xterm and the rxvt family: Shift+Insert inserts the PRIMARY selection.
constexpr PasteKey kShiftInsert{.key = "Insert", .shift = true, .primary = true};

struct Terminal {
  std::string_view name;  // an instance or class name, lower case
  PasteKey key;
};

constexpr std::array kTerminals{
    Terminal{"gnome-terminal", kCtrlShiftV},
    Terminal{"gnome-terminal-server", kCtrlShiftV},
    Terminal{"org.gnome.console", kCtrlShiftV},
    Terminal{"kgx", kCtrlShiftV},
    Terminal{"org.gnome.ptyxis", kCtrlShiftV},
    Terminal{"konsole", kCtrlShiftV},
    Terminal{"yakuake", kCtrlShiftV},
    Terminal{"xfce4-terminal", kCtrlShiftV},
    Terminal{"mate-terminal", kCtrlShiftV},
    Terminal{"lxterminal", kCtrlShiftV},
    Terminal{"qterminal", kCtrlShiftV},
    Terminal{"deepin-terminal", kCtrlShiftV},
    Terminal{"terminator", kCtrlShiftV},
    Terminal{"tilix", kCtrlShiftV},
    Terminal{"guake", kCtrlShiftV},
    Terminal{"tilda", kCtrlShiftV},
    Terminal{"sakura", kCtrlShiftV},
    Terminal{"terminology", kCtrlShiftV},
    Terminal{"alacritty", kCtrlShiftV},
    Terminal{"kitty", kCtrlShiftV},
    Terminal{"org.wezfurlong.wezterm", kCtrlShiftV},
    Terminal{"com.mitchellh.ghostty", kCtrlShiftV},
    Terminal{"st-256color", kCtrlShiftV},
    Terminal{"xterm", kShiftInsert},
    Terminal{"uxterm", kShiftInsert},
    Terminal{"urxvt", kShiftInsert},
    Terminal{"rxvt", kShiftInsert},
};

}  // namespace

PasteKey paste_key_for(std::string_view instance, std::string_view window_class) {
  const std::string lower_instance = ascii_lower(instance);
  const std::string lower_class = ascii_lower(window_class);
  for (const Terminal& terminal : kTerminals) {
    if (terminal.name == lower_instance || terminal.name == lower_class) return terminal.key;
  }
  return kCtrlV;
}

}  // namespace lanjian::gtk
