#include "shell/gtk/x11_paste_keyboard.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <string>
#include <utility>

#include "shell/gtk/summoned_window.h"

namespace lanjian::gtk {
namespace {

// How long the window the user came from may take to have the keyboard again (a window
// manager hands it over when it gets to it), and how often that is looked at.
constexpr auto kFocusPatience = std::chrono::milliseconds(1000);
constexpr unsigned kFocusLookMs = 2;

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
}

// Presses `key` with its modifiers, then lets go of them in reverse order.
bool press_now(Display* x, const PasteKey& key) {
  const KeySym symbol = XStringToKeysym(std::string(key.key).c_str());
  const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(x, symbol);
  const KeyCode control = XKeysymToKeycode(x, XK_Control_L);
  const KeyCode shift = XKeysymToKeycode(x, XK_Shift_L);
  if (code == 0 || (key.control && control == 0) || (key.shift && shift == 0)) return false;
  if (key.control) XTestFakeKeyEvent(x, control, True, CurrentTime);
  if (key.shift) XTestFakeKeyEvent(x, shift, True, CurrentTime);
  XTestFakeKeyEvent(x, code, True, CurrentTime);
  XTestFakeKeyEvent(x, code, False, CurrentTime);
  if (key.shift) XTestFakeKeyEvent(x, shift, False, CurrentTime);
  if (key.control) XTestFakeKeyEvent(x, control, False, CurrentTime);
  XFlush(x);
  return true;
}

struct PendingPress {
  Window window;
  PasteKey key;
  std::function<void(bool)> done;
  std::chrono::steady_clock::time_point deadline;

  static gboolean look(gpointer data) {
    auto* pending = static_cast<PendingPress*>(data);
    Display* x = x_display();
    const bool back = x && keyboard_within(pending->window);
    if (!back && std::chrono::steady_clock::now() < pending->deadline) return G_SOURCE_CONTINUE;
    const bool pressed = back && press_now(x, pending->key);
    pending->done(pressed);
    delete pending;
    return G_SOURCE_REMOVE;
  }
};

}  // namespace

bool x11_has_xtest() {
  Display* x = x_display();
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  return x && XTestQueryExtension(x, &event, &error, &major, &minor);
}

std::optional<PasteKey> X11PasteKeyboard::key_for(unsigned long window) {
  Display* x = x_display();
  if (!x || window == 0) return std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  // The class is on the top-level window; the keyboard may be with a child of it.
  std::optional<PasteKey> key;
  for (Window at = window; at != None && !key; at = x_parent_window(at)) {
    XClassHint hint{};
    if (!XGetClassHint(x, at, &hint)) continue;
    key = paste_key_for(hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  const bool gone = gdk_x11_display_error_trap_pop(display) != 0;
  if (gone) return std::nullopt;
  return key ? key : kCtrlV;
}

void X11PasteKeyboard::press(unsigned long window, const PasteKey& key,
                             std::function<void(bool pressed)> done) {
  auto* pending = new PendingPress{window, key, std::move(done),
                                   std::chrono::steady_clock::now() + kFocusPatience};
  // Often the keyboard is back at once: no wait then.
  if (PendingPress::look(pending) == G_SOURCE_CONTINUE) {
    g_timeout_add(kFocusLookMs, PendingPress::look, pending);
  }
}

}  // namespace lanjian::gtk
