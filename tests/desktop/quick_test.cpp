// The quick window summoned and used from the keyboard alone, with real key events from the
// X server (xdotool sends them through XTEST to whichever window has the keyboard).

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "desktop/desktop_fixture.h"
#include "desktop/rendered_page.h"
#include "desktop/status_notifier_watcher.h"

namespace lanjian::testing {
namespace {

constexpr int kQuickMinWidth = 360;
constexpr int kQuickWidth = 460;
constexpr int kQuickHeight = 560;
constexpr int kScreenWidth = 1280;  // tests/desktop/with-display
constexpr int kScreenHeight = 900;

class QuickWindow : public DesktopTest {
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

TEST_F(QuickWindow, TheShortcutOpensItFocusedCentredAndEnterCopiesTheFirstMatch) {
  store_prompt("Greeting", "Hello from the quick window");
  store_prompt("Farewell", "Goodbye from the quick window");
  const auto app = launch();
  ASSERT_TRUE(eventually([&] { return main_window_viewable(*app); }));

  press("ctrl+alt+space");
  wait_for_quick_page(*app);
  const ShownWindow shown = *quick_window(*app);
  EXPECT_EQ(shown.width, kQuickWidth);
  EXPECT_EQ(shown.height, kQuickHeight);
  // Xvfb has one monitor, and the pointer is on it.
  EXPECT_EQ(x_.position(shown.id),
            std::make_pair((kScreenWidth - kQuickWidth) / 2, (kScreenHeight - kQuickHeight) / 2));

  type("farew");
  press("Return");
  EXPECT_TRUE(eventually([&] { return x_.clipboard_text() == "Goodbye from the quick window"; }));
  EXPECT_TRUE(eventually([&] { return quick_hidden(*app); }));

  // Shown again by a second launch: an empty search has the keyboard, so what is typed now
  // is the whole query (were the old one still there, nothing would match).
  ASSERT_EQ(launch({"--quick"})->finish().status, 0);
  ASSERT_TRUE(eventually([&] { return quick_focused(*app); }));
  type("greet");
  press("Return");
  EXPECT_TRUE(eventually([&] { return x_.clipboard_text() == "Hello from the quick window"; }));
  EXPECT_TRUE(eventually([&] { return quick_hidden(*app); }));
  EXPECT_TRUE(app->running());
}

TEST_F(QuickWindow, EscClearsTheQueryThenHidesAndTheApplicationActionShowsItAgain) {
  store_prompt("Greeting", "Hello");
  const auto app = launch();
  ASSERT_TRUE(eventually([&] { return main_window_viewable(*app); }));
  ASSERT_EQ(launch({"--quick"})->finish().status, 0);
  wait_for_quick_page(*app);

  type("nothing matches this");
  press("Escape");
  // The first Esc only emptied the search: the window stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(quick_focused(*app));
  press("Escape");
  EXPECT_TRUE(eventually([&] { return quick_hidden(*app); }));

  // What the launcher's desktop action and the desktop's key settings run.
  Process action("/usr/bin/gapplication", {"action", bundle::kIdentifier, "quick"});
  ASSERT_EQ(action.finish().status, 0);
  EXPECT_TRUE(eventually([&] { return quick_focused(*app); }));
}

// Without anything that shows tray icons, a hidden main window could only come back through
// a second launch the user does not know about: closing it quits. Both ways a desktop can
// lack a host: no watcher on the bus at all, or a watcher with no host registered.
using TrayHost = DesktopTest;

TEST_F(TrayHost, WithoutOneClosingTheMainWindowEndsTheApplication) {
  for (const bool watcher_present : {false, true}) {
    SCOPED_TRACE(watcher_present ? "a watcher without a host" : "no watcher");
    std::optional<StatusNotifierWatcher> watcher;
    if (watcher_present) watcher.emplace(false);
    store_tray_setting(true);
    const auto app = launch();
    close_main_window(*app);
    const auto done = app->finish();
    EXPECT_EQ(done.status, 0) << done.err;
  }
}

}  // namespace
}  // namespace lanjian::testing
