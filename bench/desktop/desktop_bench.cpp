// The desktop application measured from outside as a user meets it, each figure beside its
// floor measured in the same run:
// - start to first render: from the process start until the X server's pixels show the page;
//   floor: a bare GTK window with one WebKit view showing the application's first view as a
//   static page of text in the same fonts, weights and sizes, without script or call
//   (bare_webview with floor_page.html), started and watched the same way;
// - the frames seen before the page: their dominant colour, which should be the theme's
//   paper colour (light, and dark when the stored theme is dark) rather than a flash of
//   another;
// - idle PSS of the process tree with the main window, and with the quick window too, and
//   its private part (which other programs on the machine do not move); floor: the bare view,
//   and the same with a second window sharing its web process; and the libraries the
//   application maps at idle that the floor does not;
// - save → list re-rendered, with 1,000 and 10,000 prompts (or the sizes given): from the
//   Ctrl+S key press until the first frame that shows the saved prompt's toast, drawn in the
//   same frame as the re-rendered list; floor: F1 → the frame that shows the keyboard help,
//   a key the page answers alone, without the core.
//
//   tests/desktop/with-display build/bench/desktop_bench [--app PATH] [--before PATH]
//       [--start-only] [runs] [prompts...]
// (--app measures another build of lanjian against the floor; --before measures an earlier
// build's start and memory too, alternated in the same run, for a before/after of a change
// (a build tree's lanjian, which finds its icons in the tree's share/icons); --start-only
// leaves out the saves.)

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bundle_config.h"
#include "desktop/process_memory.h"
#include "desktop/screen.h"
#include "desktop/status_notifier_watcher.h"
#include "desktop/tray_icon.h"
#include "shell/process.h"
#include "store/store.h"
#include "support/library.h"
#include "support/temp_dir.h"

namespace {

using namespace lanjian;
using namespace lanjian::bench;
using testing_support::Process;

constexpr auto kSettle = std::chrono::seconds(3);
constexpr auto kToastShown = std::chrono::milliseconds(7000);
// The theme's colours (page/assets/app.css): the paper behind everything, and the accent
// whose buttons show that the page is there.
struct Theme {
  std::uint32_t paper;
  std::uint32_t accent;
};
constexpr Theme kLight{0xffffff, 0x0f766e};
constexpr Theme kDark{0x171c1a, 0x6dd5bd};
constexpr const char* kFloorTitle = "bare";

struct Figures {
  std::vector<double> start_ms;
  std::vector<double> main_mib;
  std::vector<double> both_mib;
  std::vector<double> main_private_mib;
  std::vector<double> both_private_mib;
  std::set<std::string> libraries;  // mapped at idle with the main window, in any run
  int runs_in_theme = 0;  // runs whose every frame before the page was in the paper colour
  std::vector<std::vector<std::uint32_t>> colours;  // of the frames before the page, per run
};

double mib(std::uint64_t kib) {
  return static_cast<double>(kib) / 1024.0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// What a mapped window shows before the toolkit has drawn into it (the floor shows it too).
constexpr std::uint32_t kUndrawn = 0x000000;

// Waits for the window titled `title` to show the page, looking at every frame on the way.
// Adds the time since `started` and the frames' colours to `figures`.
bool watch_start(testing::XDisplay& x, const Process& process, const std::string& title,
                 Steady::time_point started, Theme theme, Figures& figures) {
  std::vector<std::uint32_t> colours;
  const bool shown = wait_for([&] {
    const auto window = x.window(process.pid(), title, 300);
    if (!window || !window->viewable) return false;
    const auto pixels = x.pixels(*window);
    if (pixels.empty()) return false;
    if (shows_page(pixels, theme.accent)) return true;
    const std::uint32_t colour = dominant_colour(pixels);
    if (colours.empty() || colours.back() != colour) colours.push_back(colour);
    return false;
  });
  if (!shown) {
    std::fprintf(stderr, "%s: no page on screen (last frame mostly #%06x)\n", title.c_str(),
                 colours.empty() ? 0 : colours.back());
    return false;
  }
  figures.start_ms.push_back(ms_since(started));
  figures.runs_in_theme += std::all_of(colours.begin(), colours.end(), [&](std::uint32_t colour) {
    return colour == kUndrawn || colour == theme.paper;
  });
  figures.colours.push_back(std::move(colours));
  return true;
}

std::filesystem::path data_dir(const testing::TempDir& home) {
  return home.path() / bundle::kIdentifier;
}

// In Chinese whatever this machine's locale, as the floor's page is: a new library takes the
// system's language, and a first view in another would not be the floor's text.
Process launch_app(const std::string& app_path, const testing::TempDir& home) {
  return Process(app_path, {},
                 {"XDG_DATA_HOME=" + home.path().string(), "NO_AT_BRIDGE=1", "LANGUAGE=zh_CN"});
}

void record_idle(pid_t root, bool both_windows, Figures& figures) {
  (both_windows ? figures.both_mib : figures.main_mib).push_back(mib(tree_pss_kib(root)));
  (both_windows ? figures.both_private_mib : figures.main_private_mib)
      .push_back(mib(tree_private_kib(root)));
  if (!both_windows) figures.libraries.merge(tree_libraries(root));
}

bool measure_floor(testing::XDisplay& x, Figures& figures) {
  const auto started = Steady::now();
  Process bare(BARE_WEBVIEW_PATH, {kFloorTitle, FLOOR_PAGE_PATH}, {"NO_AT_BRIDGE=1"});
  if (!watch_start(x, bare, kFloorTitle, started, kLight, figures)) return false;
  std::this_thread::sleep_for(kSettle);
  record_idle(bare.pid(), false, figures);
  ::kill(bare.pid(), SIGUSR1);
  if (!wait_for([&] {
        const auto windows = x.windows(bare.pid(), kFloorTitle);
        return windows.size() == 2 && windows[0].viewable && windows[1].viewable;
      })) {
    return false;
  }
  std::this_thread::sleep_for(kSettle);
  record_idle(bare.pid(), true, figures);
  return true;
}

bool measure_app(testing::XDisplay& x, const std::string& app_path, Figures& figures) {
  testing::TempDir home;
  testing::StatusNotifierWatcher watcher;
  const auto started = Steady::now();
  Process app = launch_app(app_path, home);
  if (!watch_start(x, app, "岚笺", started, kLight, figures)) return false;
  std::this_thread::sleep_for(kSettle);
  record_idle(app.pid(), false, figures);
  // The quick window opens from the tray menu, as a user opens it.
  if (!wait_for([&] { return !watcher.items().empty(); })) return false;
  testing::TrayIcon(watcher.connection(), watcher.items().front()).click("搜索并复制提示词");
  if (!wait_for([&] {
        const auto quick = x.window(app.pid(), "岚笺 · 快速复制", 300);
        return quick && quick->viewable;
      })) {
    return false;
  }
  std::this_thread::sleep_for(kSettle);
  record_idle(app.pid(), true, figures);
  return true;
}

// A start with the dark theme stored: only the frames before the page and the time count.
bool measure_dark_start(testing::XDisplay& x, const std::string& app_path, Figures& figures) {
  testing::TempDir home;
  {
    Result<Store> store = Store::open(data_dir(home));
    if (!store) return false;
    Settings settings;
    settings.theme = "dark";
    if (!store->change_settings(settings)) return false;
  }
  const auto started = Steady::now();
  Process app = launch_app(app_path, home);
  return watch_start(x, app, "岚笺", started, kDark, figures);
}

// ---- save → list re-rendered ----

bool fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  return false;
}

struct Latencies {
  std::vector<double> save_ms;
  std::vector<double> floor_ms;
};

// The strip at the bottom centre where the toast appears.
std::vector<std::uint32_t> toast_strip(testing::XDisplay& x, const testing::ShownWindow& window) {
  return x.pixels(window, window.width / 4, window.height - 90, window.width / 2, 80);
}

// Presses the keys and returns the time until the strip changes in a good part (a toast or a
// dialog's backdrop), or nothing when it does not.
std::optional<double> key_to_frame(testing::XDisplay& x, Keyboard& keyboard,
                                   const testing::ShownWindow& window,
                                   std::initializer_list<KeySym> keys) {
  const auto before = toast_strip(x, window);
  const auto pressed = Steady::now();
  keyboard.press(keys);
  const bool changed =
      wait_for([&] { return changed_pixels(before, toast_strip(x, window)) > 1500; },
               std::chrono::seconds(30));
  const double elapsed = ms_since(pressed);
  keyboard.release();
  if (!changed) return std::nullopt;
  return elapsed;
}

// Waits until the strip is back as it was (the toast gone, the dialog closed).
bool strip_settles(testing::XDisplay& x, const testing::ShownWindow& window,
                   const std::vector<std::uint32_t>& quiet) {
  return wait_for([&] { return changed_pixels(quiet, toast_strip(x, window)) < 300; },
                  std::chrono::seconds(15));
}

bool measure_saves(testing::XDisplay& x, const std::string& app_path, std::size_t prompts, int runs,
                   Latencies& latencies) {
  testing::TempDir home;
  {
    Result<Store> store = Store::open(data_dir(home));
    if (!store || !write_library(*store, kGuest, make_library(prompts))) return false;
  }
  Process app = launch_app(app_path, home);
  std::optional<testing::ShownWindow> window;
  if (!wait_for([&] {
        window = x.window(app.pid(), "岚笺", bundle::kMainWindowMinWidth);
        return window && window->viewable && shows_page(x.pixels(*window), kLight.accent);
      })) {
    return false;
  }
  // The first automatic backup of the library (3 s after the first snapshot) and the page's
  // search preparation are done before anything is timed.
  std::this_thread::sleep_for(std::chrono::seconds(prompts >= 10'000 ? 10 : 5));
  Keyboard keyboard;
  if (!keyboard.ready()) return false;
  keyboard.focus(window->id);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int run = 0; run <= runs; ++run) {
    const auto quiet = toast_strip(x, *window);
    const auto help = key_to_frame(x, keyboard, *window, {XK_F1});
    if (!help) return fail("F1 showed no help");
    keyboard.tap({XK_Escape});
    if (!strip_settles(x, *window, quiet)) return fail("Esc did not close the help");

    keyboard.tap({XK_Control_L, XK_n});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    keyboard.type("bench prompt " + std::to_string(run));
    keyboard.tap({XK_Tab});
    keyboard.type("a body");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto saved = key_to_frame(x, keyboard, *window, {XK_Control_L, XK_s});
    if (!saved) return fail("Ctrl+S showed no toast");
    // The first round warms up.
    if (run > 0) {
      latencies.save_ms.push_back(*saved);
      latencies.floor_ms.push_back(*help);
    }
    // The toast stays 6.5 s; the next round starts without it.
    std::this_thread::sleep_for(kToastShown);
  }
  return true;
}

// The median of each run's figure over the floor's of the same run: the runs sit next to each
// other in time, so a change of the machine's state between runs (other programs' load, or
// WebKit giving memory back when the system's runs short) meets both alike.
double paired_ratio(const std::vector<double>& values, const std::vector<double>& floor) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < values.size() && i < floor.size(); ++i) {
    ratios.push_back(values[i] / floor[i]);
  }
  return median(ratios);
}

void report(const char* what, const std::vector<double>& values, const std::vector<double>& floor,
            const char* unit) {
  std::printf("%-36s median %8.1f %s   floor %8.1f %s   x%.2f   paired x%.2f   (", what,
              median(values), unit, median(floor), unit, median(values) / median(floor),
              paired_ratio(values, floor));
  for (const double value : values) std::printf(" %.1f", value);
  std::printf(" |");
  for (const double value : floor) std::printf(" %.1f", value);
  std::printf(" )\n");
}

void report_colours(const char* what, const Figures& figures, int runs) {
  std::printf("%-36s %d of %d runs (frames:", what, figures.runs_in_theme, runs);
  for (const auto& run : figures.colours) {
    std::printf(" [");
    for (std::size_t i = 0; i < run.size(); ++i) std::printf("%s#%06x", i ? " " : "", run[i]);
    std::printf("]");
  }
  std::printf(")\n");
}

void report_build(const char* label, const Figures& app, const Figures& dark, const Figures& floor,
                  int runs) {
  std::printf("%s\n", label);
  report("start to first render", app.start_ms, floor.start_ms, "ms ");
  report("start to first render, dark theme", dark.start_ms, floor.start_ms, "ms ");
  report("idle PSS, main window", app.main_mib, floor.main_mib, "MiB");
  report("idle PSS, main and quick windows", app.both_mib, floor.both_mib, "MiB");
  report("idle private, main window", app.main_private_mib, floor.main_private_mib, "MiB");
  report("idle private, main and quick", app.both_private_mib, floor.both_private_mib, "MiB");
  report_colours("frames before the page in light paper", app, runs);
  report_colours("frames before the page in dark paper", dark, runs);
  std::printf("%-36s", "libraries the floor does not map");
  for (const auto& library : app.libraries) {
    if (!floor.libraries.count(library)) std::printf(" %s", library.c_str());
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string app_path = LANJIAN_DESKTOP_PATH;
  std::string before_path;
  bool start_only = false;
  while (!args.empty() && args[0].starts_with("--")) {
    if (args[0] == "--start-only") {
      start_only = true;
      args.erase(args.begin());
    } else if (args.size() >= 2 && (args[0] == "--app" || args[0] == "--before")) {
      (args[0] == "--app" ? app_path : before_path) = args[1];
      args.erase(args.begin(), args.begin() + 2);
    } else {
      std::fprintf(stderr, "unknown option %s\n", args[0].c_str());
      return 2;
    }
  }
  const int runs = args.empty() ? 5 : std::atoi(args[0].c_str());
  std::vector<std::size_t> sizes;
  for (std::size_t i = 1; i < args.size(); ++i) sizes.push_back(std::stoull(args[i]));
  if (sizes.empty() && !start_only) sizes = {1'000, 10'000};
  testing::XDisplay x;

  Figures app, floor, dark, before, before_dark;
  std::vector<std::function<bool()>> starts{
      [&] { return measure_floor(x, floor); },
      [&] { return measure_app(x, app_path, app) && measure_dark_start(x, app_path, dark); },
  };
  if (!before_path.empty()) {
    starts.push_back([&] {
      return measure_app(x, before_path, before) && measure_dark_start(x, before_path, before_dark);
    });
  }
  for (int i = 0; i < runs; ++i) {
    // In turns, so that a change of the machine's load meets each alike.
    for (std::size_t j = 0; j < starts.size(); ++j) {
      if (!starts[(i + j) % starts.size()]()) {
        std::fprintf(stderr, "run %d: a window did not come up\n", i + 1);
        return 1;
      }
    }
  }
  report_build(app_path.c_str(), app, dark, floor, runs);
  if (!before_path.empty()) report_build(before_path.c_str(), before, before_dark, floor, runs);

  for (const std::size_t prompts : sizes) {
    Latencies latencies;
    if (!measure_saves(x, app_path, prompts, runs, latencies)) {
      std::fprintf(stderr, "%zu prompts: the save was not seen on screen\n", prompts);
      return 1;
    }
    const std::string what = "save to re-render, " + std::to_string(prompts) + " prompts";
    report(what.c_str(), latencies.save_ms, latencies.floor_ms, "ms ");
  }
  return 0;
}
