// The global shortcut with the application already running: from the key press (a real key
// event through XTEST) until the quick window is on screen with the keyboard, as the X server
// sees it, and for the first show until its page is drawn (the search box's focus ring). The
// window is made hidden at start, so the first show is a show like the others (Esc hides it
// in between, as a user would).
//
//   tests/desktop/with-display build/bench/shortcut_bench [shows]

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bundle_config.h"
#include "desktop/rendered_page.h"
#include "desktop/screen.h"
#include "desktop/status_notifier_watcher.h"
#include "shell/process.h"
#include "support/temp_dir.h"

namespace {

using namespace lanjian;
using bench::Steady;
using bench::wait_for;

constexpr const char* kQuickTitle = "岚笺 · 快速复制";

}  // namespace

int main(int argc, char** argv) {
  const int shows = argc > 1 ? std::atoi(argv[1]) : 20;
  testing::XDisplay x;
  bench::Keyboard keyboard;
  if (!keyboard.ready()) return 1;
  testing::TempDir data;
  testing::StatusNotifierWatcher watcher;
  testing_support::Process app(LANJIAN_DESKTOP_PATH, {},
                               {"XDG_DATA_HOME=" + data.path().string(), "NO_AT_BRIDGE=1",
                                // Its windows are known by their Chinese titles.
                                "LANGUAGE=zh_CN"});
  if (!wait_for([&] {
        const auto shown = x.window(app.pid(), "岚笺", bundle::kMainWindowMinWidth);
        return shown && shown->viewable && testing::shows_rendered_page(x, *shown);
      })) {
    std::fprintf(stderr, "the application did not come up\n");
    return 1;
  }
  const auto quick = [&] { return x.window(app.pid(), kQuickTitle, 300); };
  const auto focused = [&] {
    const auto shown = quick();
    return shown && shown->viewable && x.input_focus() == shown->id;
  };

  const auto drawn = [&] {
    const auto shown = quick();
    if (!shown) return false;
    const auto pixels = x.pixels(*shown);
    return std::count_if(pixels.begin(), pixels.end(), testing::accent_pixel) > 300;
  };

  std::vector<double> times;
  double first_drawn = 0;
  for (int i = 0; i <= shows; ++i) {
    const auto pressed = Steady::now();
    keyboard.tap({XK_Control_L, XK_Alt_L, XK_space});
    if (!wait_for(focused)) {
      std::fprintf(stderr, "show %d: the quick window did not take the keyboard\n", i + 1);
      return 1;
    }
    times.push_back(std::chrono::duration<double, std::milli>(Steady::now() - pressed).count());
    if (i == 0) {
      if (!wait_for(drawn)) {
        std::fprintf(stderr, "the first show never drew the page\n");
        return 1;
      }
      first_drawn = bench::ms_since(pressed);
    }
    // Its page must be ready for the Esc that hides it (the first show loads it).
    std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 1500 : 150));
    keyboard.tap({XK_Escape});
    if (!wait_for([&] {
          const auto shown = quick();
          return shown && !shown->viewable;
        })) {
      std::fprintf(stderr, "show %d: Esc did not hide the quick window\n", i + 1);
      return 1;
    }
  }
  const double first = times.front();
  std::vector<double> again(times.begin() + 1, times.end());
  std::sort(again.begin(), again.end());
  std::printf("shortcut to quick window, first show (prepared)  %7.1f ms, drawn %7.1f ms\n", first,
              first_drawn);
  std::printf(
      "shortcut to quick window, shown again           min %6.1f ms   median %6.1f ms   "
      "max %6.1f ms   (%zu shows)\n",
      again.front(), again[again.size() / 2], again.back(), again.size());
  return 0;
}
