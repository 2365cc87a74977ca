#pragma once

// The main window's size, position and maximised state, remembered across starts in a small
// file of the data directory (a property of this machine's screen, never synchronised).

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lanjian::gtk {

struct WindowGeometry {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool maximized = false;

  bool operator==(const WindowGeometry&) const = default;
};

// "width height x y maximized" on one line; nothing for a text that is not one such line
// with a positive size (a damaged file gives the configured size back).
[[nodiscard]] std::optional<WindowGeometry> read_window_geometry(std::string_view text);
[[nodiscard]] std::string window_geometry_text(const WindowGeometry& geometry);

class WindowMemory {
 public:
  explicit WindowMemory(std::filesystem::path file) : file_(std::move(file)) {}
  WindowMemory(const WindowMemory&) = delete;
  WindowMemory& operator=(const WindowMemory&) = delete;
  ~WindowMemory();

  // Gives the window, not yet shown, its remembered geometry, then follows its changes.
  // Main thread only, as is everything here.
  void attach(GtkWindow* window);
  // Writes what is known now; a failure to write only loses the geometry.
  void save();

 private:
  static gboolean on_configure(GtkWidget* window, GdkEvent*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_save_due(gpointer self);
  void save_soon();

  std::filesystem::path file_;
  WindowGeometry geometry_;
  bool known_ = false;
  guint save_due_ = 0;
};

}  // namespace lanjian::gtk
