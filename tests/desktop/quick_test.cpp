// The quick window summoned and used from the keyboard alone, with real key events from the
// X server (xdotool sends them through XTEST to whichever window has the keyboard).

#include <X11/keysym.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "desktop/quick_fixture.h"

namespace lanjian::testing {
namespace {

constexpr int kQuickWidth = 460;
constexpr int kQuickHeight = 560;
constexpr int kScreenWidth = 1280;  // tests/desktop/with-display
constexpr int kScreenHeight = 900;

using QuickWindow = QuickWindowTest;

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

// A picker, not a window: prepared hidden at start so its first show is drawn at once, no
// frame, not in the task bar, the pager or the window switcher, above other windows, and
// gone when the user turns to another window, which keeps the keyboard.
TEST_F(QuickWindow, IsAPickerPreparedAtStartAndGoneWhenTheKeyboardGoesElsewhere) {
  store_prompt("Greeting", "Hello");
  const auto app = launch();
  ASSERT_TRUE(eventually([&] { return main_window_viewable(*app); }));
  ASSERT_TRUE(eventually([&] { return quick_hidden(*app); })) << "made before it is asked for";

  press("ctrl+alt+space");
  wait_for_quick_page(*app);
  const Window quick = quick_window(*app)->id;
  const auto state = x_.atom_names(quick, "_NET_WM_STATE");
  for (const char* expected :
       {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"}) {
    EXPECT_NE(std::find(state.begin(), state.end(), expected), state.end()) << expected;
  }
  // Motif's hints: flags, functions, decorations; decorations asked for and none.
  const auto motif = x_.numbers(quick, "_MOTIF_WM_HINTS");
  ASSERT_GE(motif.size(), 3u);
  EXPECT_TRUE(motif[0] & 2u);
  EXPECT_EQ(motif[2], 0u);

  const Window main = main_window(*app)->id;
  x_.give_keyboard(main);
  EXPECT_TRUE(eventually([&] { return quick_hidden(*app); }));
  EXPECT_EQ(x_.input_focus(), main) << "the window the user turned to keeps the keyboard";
}

// Another program holds Ctrl+Alt+Space: the application says so (the settings show the
// command to bind by hand), and `lanjian --quick` still shows the quick window.
TEST_F(QuickWindow, AKeyHeldByAnotherProgramIsReportedAndTheCommandStillWorks) {
  x_.hold_key(XK_space, ControlMask | Mod1Mask);
  const auto app = launch();
  ASSERT_TRUE(eventually([&] { return main_window_viewable(*app); }));
  ASSERT_EQ(launch({"--quick"})->finish().status, 0);
  EXPECT_TRUE(eventually([&] { return quick_focused(*app); }));
  // Ended as the desktop ends it when the user logs out.
  ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
  const auto done = app->finish();
  EXPECT_EQ(done.status, 0);
  EXPECT_NE(done.err.find("Ctrl+Alt+Space could not be bound on this desktop; bind a key to "
                          "`lanjian --quick`"),
            std::string::npos)
      << done.err;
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
