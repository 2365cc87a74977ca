/*
 * Desktop helpers for a window summoned over another program's window, mostly through Xlib on X11.
 * keyboard_window finds who has the keyboard: the window manager's active window first, the X
 * input focus second. focused_foreign_window, keyboard_left and keyboard_within build on it, and
 * within walks up parents through x_parent_window inside a GDK error trap. Off X11, most of these
 * return 0 or false.
 */
#include "shell/gtk/summoned_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "shell/gtk/glib_handles.h"

namespace lanjian::gtk {
namespace {

// The window manager's active window (_NET_ACTIVE_WINDOW on the root), or None without one.
Window active_window(Display* x) {
  // With only_if_exists set, an atom that no client has created means no window manager publishes
  // the property, and no property read is made.
  const Atom property = XInternAtom(x, "_NET_ACTIVE_WINDOW", True);
  if (property == None) return None;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  Window active = None;
  // Only a single 32-bit item of type WINDOW is taken; a missing property, another type or an
  // empty value leaves None.
  if (XGetWindowProperty(x, DefaultRootWindow(x), property, 0, 1, False, XA_WINDOW, &type, &format,
                         &count, &remaining, &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1) {
    active = *reinterpret_cast<Window*>(data);
  }
  if (data) XFree(data);
  return active;
}

// The window manager's idea of the active window; without a window manager, the X server's
// input focus. None when no window has the keyboard.
Window keyboard_window(Display* x) {
  Window focused = active_window(x);
  if (focused == None) {
    int revert = 0;
    XGetInputFocus(x, &focused, &revert);
  }
  // PointerRoot, or focus on the root window, means that no particular window has the keyboard.
  if (focused == PointerRoot || focused == DefaultRootWindow(x)) return None;
  return focused;
}

// Whether `inner` is `outer` or inside it; a window gone meanwhile is inside nothing.
bool within(Window inner, Window outer) {
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  bool inside = false;
  // Walks up one parent at a time until outer is met. x_parent_window returns None above a
  // top-level window or on an error, which ends the loop.
  for (Window at = inner; at != None && !inside; at = x_parent_window(at)) inside = at == outer;
  gdk_x11_display_error_trap_pop_ignored(display);
  return inside;
}

}  // namespace

void centre_on_pointer_monitor(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (!pointer) return;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  // Centres using the window's current size. For example, a work area at x 1920 that is 1920 wide,
  // with a window 800 wide, gives x 1920 + 560 = 2480.
  gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

guint32 focus_time(GtkWindow* window) {
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
  if (!own || !GDK_IS_X11_WINDOW(own)) return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(own);
}

unsigned long focused_foreign_window() {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return 0;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Window focused = keyboard_window(x);
  if (focused == None) return 0;
  // Each toplevel link is freed as the loop advances; on the early return, the rest of the list is
  // freed at once.
  for (GList* window = gtk_window_list_toplevels(); window;
       window = g_list_delete_link(window, window)) {
    GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window->data));
    if (own && GDK_WINDOW_XID(own) == focused) {
      g_list_free(window);
      return 0;
    }
  }
  return focused;
}

bool keyboard_left(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
  if (!GDK_IS_X11_DISPLAY(display) || !own) return !gtk_window_is_active(window);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Window focused = keyboard_window(x);
  // If nobody holds the keyboard, it has not left. Otherwise it has left unless the focus sits in
  // the window or in one of its children.
  return focused != None && !within(focused, GDK_WINDOW_XID(own));
}

unsigned long x_parent_window(unsigned long window) {
  GdkDisplay* display = gdk_display_get_default();
  if (window == 0 || !GDK_IS_X11_DISPLAY(display)) return 0;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, window, &root, &parent, &children, &count)) return None;
  if (children) XFree(children);
  // A parent equal to the root is reported as None, so walks stop at the top-level window and
  // never reach the root.
  return parent == root ? None : parent;
}

bool keyboard_within(unsigned long window) {
  GdkDisplay* display = gdk_display_get_default();
  if (window == 0 || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Window focused = keyboard_window(x);
  return focused != None && within(focused, window);
}

void give_focus_back(unsigned long x_window) {
  GdkDisplay* display = gdk_display_get_default();
  if (x_window == 0 || !GDK_IS_X11_DISPLAY(display)) return;
  gdk_x11_display_error_trap_push(display);
  if (const GObjectPtr<GdkWindow> foreign(
          gdk_x11_window_foreign_new_for_display(display, x_window));
      foreign) {
    gdk_window_focus(foreign.get(), GDK_CURRENT_TIME);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace lanjian::gtk
