#pragma once

// What a window summoned over other work needs from the desktop: it appears where the user
// is looking (centred on the monitor that has the pointer) and, once it is done, hands the
// keyboard back to the window the user came from. Main thread only.

#include <gtk/gtk.h>

namespace lanjian::gtk {

// Moves the window, about to be shown, to the centre of the work area of the monitor that
// has the pointer.
void centre_on_pointer_monitor(GtkWindow* window);

// The time to give `window` the keyboard at: on X11 the server's now. GTK would use the time
// of the last input this program saw, and the keyboard given back to another window since
// is newer: the server (or the window manager) would refuse the focus, and the shortcut's
// key, taken by the grab, never counts as such input.
[[nodiscard]] guint32 focus_time(GtkWindow* window);

// The X window that has the keyboard now (the window manager's active window where there is
// one), or 0 when it is one of ours or the display is not X11 (there the compositor gives
// the focus back by itself).
[[nodiscard]] unsigned long focused_foreign_window();

// Whether the keyboard has gone to another window than `window`. On X11 that is asked of the
// window manager or the server (a menu of the window's own takes the keyboard without it);
// elsewhere the compositor tells a program only of its own windows, and GTK's word counts.
[[nodiscard]] bool keyboard_left(GtkWindow* window);

// What X11 windows are inside which (0 for none, and on any other display): the window
// `window` sits in, and whether the keyboard is in `window` or inside it — toolkits give the
// keyboard to a child of their top-level window (GTK to an input-only one).
[[nodiscard]] unsigned long x_parent_window(unsigned long window);
[[nodiscard]] bool keyboard_within(unsigned long window);

// Gives the keyboard to that window again; a window that is gone meanwhile is left alone.
void give_focus_back(unsigned long x_window);

}  // namespace lanjian::gtk
