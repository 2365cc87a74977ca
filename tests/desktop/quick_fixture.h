#pragma once

// The quick window watched from outside: prompts stored before the start, the window found
// by its title, and its page known to be ready for keys.

#include <algorithm>
#include <optional>
#include <string>

#include "desktop/desktop_fixture.h"
#include "desktop/rendered_page.h"
#include "desktop/status_notifier_watcher.h"

namespace lanjian::testing {

inline constexpr int kQuickMinWidth = 360;

class QuickWindowTest : public DesktopTest {
 protected:
  // Prompts stored before the application starts, through the headless front end.
  void store_prompt(const std::string& title, const std::string& body) {
    const std::string prompt =
        R"({"id":"","title":")" + title + R"(","body":")" + body +
        R"(","tags":[],"created_at":"","updated_at":"","last_used_at":null,"deleted_at":null,)"
        R"("purged_at":null,"conflict_of":null,"revision":0})";
    Process cli(LANJIAN_CLI_PATH, {"--data-dir", data_dir().string(), "call", "save", prompt});
    const auto done = cli.finish();
    ASSERT_EQ(done.status, 0) << done.err;
  }

  std::optional<ShownWindow> quick_window(const Process& app) {
    return x_.window(app.pid(), kQuickTitle, kQuickMinWidth);
  }
  bool quick_focused(const Process& app) {
    const auto shown = quick_window(app);
    return shown && shown->viewable && x_.input_focus() == shown->id;
  }
  bool quick_hidden(const Process& app) {
    const auto shown = quick_window(app);
    return shown && !shown->viewable;
  }
  // The page inside has loaded and taken the keyboard: typed text lands in its search.
  void wait_for_quick_page(const Process& app) {
    ASSERT_TRUE(eventually([&] { return quick_focused(app); }));
    ASSERT_TRUE(eventually([&] {
      const auto shown = quick_window(app);
      return shown && focus_ring_painted(*shown);
    }));
  }
  // The search box's accent-coloured focus ring is painted once the page is there and has
  // put the keyboard into it.
  bool focus_ring_painted(const ShownWindow& shown) {
    const auto pixels = x_.pixels(shown);
    return std::count_if(pixels.begin(), pixels.end(), accent_pixel) > 300;
  }

  // A host, so that a hidden main window has a way back and the application keeps running.
  StatusNotifierWatcher watcher_;
};

}  // namespace lanjian::testing
