// A pick pasted into the window the user came from, with the application running: the
// quick window's shortcut, three letters and Enter (real key events through XTEST) over a GTK
// text entry, timed from the Enter to the text in the entry, as the entry itself reports it.
//
//   tests/desktop/with-display build/bench/paste_bench [picks]

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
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
constexpr const char* kBody = "Pasted by the quick window";

bool store_prompt(const std::string& data_dir, const std::string& title, const std::string& body) {
  const std::string prompt =
      R"({"id":"","title":")" + title + R"(","body":")" + body +
      R"(","tags":[],"created_at":"","updated_at":"","last_used_at":null,"deleted_at":null,)"
      R"("purged_at":null,"conflict_of":null,"revision":0})";
  testing_support::Process cli(LANJIAN_CLI_PATH, {"--data-dir", data_dir, "call", "save", prompt});
  return cli.finish().status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int picks = argc > 1 ? std::atoi(argv[1]) : 20;
  testing::XDisplay x;
  bench::Keyboard keyboard;
  if (!keyboard.ready()) return 1;
  testing::TempDir data;
  const std::string data_dir = (data.path() / "data" / bundle::kIdentifier).string();
  // The one match of "pas", among others that are not.
  if (!store_prompt(data_dir, "Paste me", kBody) || !store_prompt(data_dir, "Greeting", "Hello") ||
      !store_prompt(data_dir, "Farewell", "Goodbye")) {
    std::fprintf(stderr, "the prompts could not be stored\n");
    return 1;
  }
  testing::StatusNotifierWatcher watcher;
  testing_support::Process app(
      LANJIAN_DESKTOP_PATH, {},
      {"XDG_DATA_HOME=" + (data.path() / "data").string(), "NO_AT_BRIDGE=1", "LANGUAGE=zh_CN"});
  if (!wait_for([&] {
        const auto shown = x.window(app.pid(), "岚笺", bundle::kMainWindowMinWidth);
        return shown && shown->viewable && testing::shows_rendered_page(x, *shown);
      })) {
    std::fprintf(stderr, "the application did not come up\n");
    return 1;
  }
  testing_support::Process target(PASTE_TARGET_PATH, {"paste target", "before"});
  if (target.read_line() != "ready") return 1;
  const auto entry = x.window(target.pid(), "paste target", 0);
  if (!entry) return 1;
  const auto quick_focused = [&] {
    const auto shown = x.window(app.pid(), kQuickTitle, 300);
    return shown && shown->viewable && x.input_focus() == shown->id;
  };

  std::vector<double> times;
  std::string expected;
  for (int i = 0; i < picks; ++i) {
    keyboard.focus(entry->id);
    keyboard.tap({XK_Control_L, XK_Alt_L, XK_space});
    if (!wait_for(quick_focused)) {
      std::fprintf(stderr, "pick %d: the quick window did not take the keyboard\n", i + 1);
      return 1;
    }
    // The first show waits for the page that was prepared at start to take the keyboard.
    std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 1000 : 150));
    keyboard.type("pas");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    expected += kBody;
    const auto pressed = Steady::now();
    keyboard.press({XK_Return});
    bool arrived = false;
    while (const auto line = target.read_line(std::chrono::seconds(5))) {
      if (*line == expected) {
        arrived = true;
        break;
      }
    }
    keyboard.release();
    if (!arrived) {
      std::fprintf(stderr, "pick %d: the text did not arrive in the entry\n", i + 1);
      return 1;
    }
    times.push_back(bench::ms_since(pressed));
    // The clipboard is given back before the next pick.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "Enter to the pick in the target window   min %6.1f ms   median %6.1f ms   max %6.1f ms   "
      "(%zu picks)\n",
      times.front(), times[times.size() / 2], times.back(), times.size());
  return 0;
}
