/*
 * Tests the remembered window size and place: the one-line text form read by read_window_geometry
 * and written by window_geometry_text, and WindowMemory, which applies the geometry in its file to
 * a window it is attached to and saves that window's current geometry back. Real GTK windows are
 * shown and the main loop is pumped until the window reaches the expected size.
 */
#include "shell/gtk/window_memory.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "gtk/main_loop_driver.h"
#include "support/temp_dir.h"

namespace lanjian::gtk {
namespace {

// A line holds width, height, x, y and a 0 or 1 maximized flag; x and y may be negative, width and
// height must be positive, and a missing, extra or non-numeric field rejects the whole line.
TEST(WindowGeometryText, ReadsOnlyAWholeLineWithAPositiveSize) {
  const struct {
    const char* text;
    std::optional<WindowGeometry> expected;
  } cases[] = {
      {"980 720 10 20 0\n", WindowGeometry{980, 720, 10, 20, false}},
      {"1200 800 -1920 0 1", WindowGeometry{1200, 800, -1920, 0, true}},
      {"", std::nullopt},
      {"980 720 10 20", std::nullopt},
      {"980 720 10 20 2", std::nullopt},
      {"0 720 10 20 0", std::nullopt},
      {"980 -5 10 20 0", std::nullopt},
      {"980 720 10 20 0 extra", std::nullopt},
      {"wide tall 0 0 0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_window_geometry(c.text), c.expected);
  }
  // Round trip: the written text reads back to an equal geometry, negative x and the maximized
  // flag included.
  const WindowGeometry geometry{640, 480, -3, 7, true};
  EXPECT_EQ(read_window_geometry(window_geometry_text(geometry)), geometry);
}

class WindowMemoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  testing::TempDir dir_;
  // Initialised after dir_, which is declared first, so the directory's path exists when this
  // runs.
  std::filesystem::path file_ = dir_.path() / "window-state";
};

TEST_F(WindowMemoryTest, AWindowOpensAtItsRememberedSizeAndPlaceAndWritesItsOwn) {
  // attach comes after the default size and before show, so the remembered 700 by 500 must win
  // over the 980 by 720 default.
  std::ofstream(file_) << "700 500 30 40 0\n";
  WindowMemory memory(file_);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 980, 720);
  memory.attach(GTK_WINDOW(window));
  gtk_widget_show(window);
  int width = 0;
  int height = 0;
  EXPECT_TRUE(pump_until([&] {
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    return width == 700 && height == 500;
  }));

  gtk_window_resize(GTK_WINDOW(window), 820, 610);
  EXPECT_TRUE(pump_until([&] {
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    return width == 820;
  }));
  // A short extra pump lets any further size events land before save reads the window.
  pump_for(std::chrono::milliseconds(100));
  memory.save();
  std::ifstream in(file_);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto saved = read_window_geometry(text);
  ASSERT_TRUE(saved) << text;
  EXPECT_EQ(saved->width, 820);
  EXPECT_EQ(saved->height, 610);
  // The saved position is the remembered 30, 40 from the file.
  EXPECT_EQ(std::make_pair(saved->x, saved->y), std::make_pair(30, 40));
  EXPECT_FALSE(saved->maximized);
  gtk_widget_destroy(window);
}

// A damaged file gives the configured size back rather than a window of no size.
TEST_F(WindowMemoryTest, ADamagedFileLeavesTheDefaultSize) {
  // garbage fails read_window_geometry, so WindowMemory must leave the 640 by 480 default
  // untouched.
  std::ofstream(file_) << "garbage";
  WindowMemory memory(file_);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  memory.attach(GTK_WINDOW(window));
  gtk_widget_show(window);
  int width = 0;
  int height = 0;
  EXPECT_TRUE(pump_until([&] {
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    return width == 640 && height == 480;
  }));
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace lanjian::gtk
