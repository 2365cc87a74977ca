/*
 * Remembers a window's size, position and maximised state in a one-line text file. attach restores
 * what the file holds and connects to the window's configure and state events. Each event updates
 * geometry_ and restarts the timer through save_soon, so only the last change of a burst is
 * written, atomically, by save.
 */
#include "shell/gtk/window_memory.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "base/atomic_write.h"

namespace lanjian::gtk {
namespace {

// Moves and resizes come in bursts while the user drags; one write after the burst.
constexpr guint kSaveDelayMs = 400;

// Whether some monitor shows the window's top-left corner region, so a position remembered
// on a screen that is gone does not put the window out of reach.
bool on_some_monitor(const WindowGeometry& geometry) {
  GdkDisplay* display = gdk_display_get_default();
  // A 64×64 square at the remembered corner must overlap some monitor. For example, x = 3000 with
  // a single monitor 1920 wide overlaps nothing, so that position is not applied.
  const GdkRectangle corner{geometry.x, geometry.y, 64, 64};
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (gdk_rectangle_intersect(&area, &corner, nullptr)) return true;
  }
  return false;
}

}  // namespace

std::optional<WindowGeometry> read_window_geometry(std::string_view text) {
  std::istringstream in{std::string(text)};
  WindowGeometry geometry;
  int maximized = 0;
  // The text is five whitespace-separated integers: width, height, x, y, maximised. For example,
  // "800 600 100 50 0" reads as an 800×600 window at (100, 50) that is not maximised.
  if (!(in >> geometry.width >> geometry.height >> geometry.x >> geometry.y >> maximized)) {
    return std::nullopt;
  }
  std::string rest;
  // Any extra word makes the whole text unreadable rather than ignored.
  if (in >> rest) return std::nullopt;
  if (geometry.width <= 0 || geometry.height <= 0 || (maximized != 0 && maximized != 1)) {
    return std::nullopt;
  }
  geometry.maximized = maximized == 1;
  return geometry;
}

std::string window_geometry_text(const WindowGeometry& geometry) {
  std::ostringstream out;
  out << geometry.width << ' ' << geometry.height << ' ' << geometry.x << ' ' << geometry.y << ' '
      << (geometry.maximized ? 1 : 0) << '\n';
  return out.str();
}

WindowMemory::~WindowMemory() {
  if (save_due_) g_source_remove(save_due_);
}

void WindowMemory::attach(GtkWindow* window) {
  std::ifstream in(file_);
  // A missing or unreadable file gives empty text, which reads as nothing remembered and leaves
  // the window's defaults in place.
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (const auto remembered = read_window_geometry(text)) {
    geometry_ = *remembered;
    known_ = true;
    gtk_window_set_default_size(window, geometry_.width, geometry_.height);
    if (on_some_monitor(geometry_)) gtk_window_move(window, geometry_.x, geometry_.y);
    if (geometry_.maximized) gtk_window_maximize(window);
  }
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), this);
}

gboolean WindowMemory::on_configure(GtkWidget* window, GdkEvent*, gpointer data) {
  auto& self = *static_cast<WindowMemory*>(data);
  // A maximised window keeps the size and place it will return to.
  if (!self.geometry_.maximized) {
    gtk_window_get_size(GTK_WINDOW(window), &self.geometry_.width, &self.geometry_.height);
    gtk_window_get_position(GTK_WINDOW(window), &self.geometry_.x, &self.geometry_.y);
    // save writes nothing until known_ is set, either here or by a readable file.
    self.known_ = true;
    self.save_soon();
  }
  return FALSE;
}

gboolean WindowMemory::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& self = *static_cast<WindowMemory*>(data);
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
    self.geometry_.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self.save_soon();
  }
  return FALSE;
}

void WindowMemory::save_soon() {
  // Removing a pending timer before adding a new one restarts the delay, so a steady drag
  // postpones the write until it stops.
  if (save_due_) g_source_remove(save_due_);
  save_due_ = g_timeout_add(kSaveDelayMs, on_save_due, this);
}

gboolean WindowMemory::on_save_due(gpointer data) {
  auto& self = *static_cast<WindowMemory*>(data);
  self.save_due_ = 0;
  self.save();
  return G_SOURCE_REMOVE;
}

void WindowMemory::save() {
  if (!known_) return;
  // A failed write is ignored; the next change tries again.
  static_cast<void>(atomic_write(file_, window_geometry_text(geometry_)));
}

}  // namespace lanjian::gtk
