#include "shell/gtk/paste_keyboard.h"

#include <gdk/gdkx.h>

#include "shell/gtk/portal_paste_keyboard.h"
#include "shell/gtk/x11_paste_keyboard.h"

namespace lanjian::gtk {

PasteWay choose_paste_way(bool x11_display, bool xtest, bool remote_desktop_portal) {
  // An X11 display (Xwayland included, for a program run with GDK_BACKEND=x11) needs no
  // consent; the portal only where there is no X11 display to send keys through.
  if (x11_display) return xtest ? PasteWay::x11 : PasteWay::none;
  return remote_desktop_portal ? PasteWay::portal : PasteWay::none;
}

std::unique_ptr<PasteKeyboard> make_paste_keyboard(PasteWay way,
                                                   const std::filesystem::path& consent_file) {
  switch (way) {
    case PasteWay::x11:
      return std::make_unique<X11PasteKeyboard>();
    case PasteWay::portal:
      return std::make_unique<PortalPasteKeyboard>(consent_file);
    case PasteWay::none:
      break;
  }
  return nullptr;
}

PasteWay this_desktops_paste_way() {
  GdkDisplay* display = gdk_display_get_default();
  const bool x11 = display && GDK_IS_X11_DISPLAY(display);
  return choose_paste_way(x11, x11 && x11_has_xtest(), !x11 && remote_desktop_portal_offered());
}

}  // namespace lanjian::gtk
