// The desktop application's start and idle memory, measured from outside as a user sees
// them: from the moment the process is started until the page is on screen (the X server's
// pixels show it rendered), then the proportional memory of the application and its web
// processes once idle, with the main window, and with both windows.
//
//   tests/desktop/with-display build/bench/desktop_bench [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bundle_config.h"
#include "desktop/process_memory.h"
#include "desktop/rendered_page.h"
#include "desktop/status_notifier_watcher.h"
#include "desktop/tray_icon.h"
#include "shell/process.h"
#include "support/temp_dir.h"

namespace {

using namespace lanjian;
using Clock = std::chrono::steady_clock;

constexpr auto kSettle = std::chrono::seconds(3);

struct Run {
  double render_ms;
  double main_mib;
  double both_mib;
};

double mib(std::uint64_t kib) {
  return static_cast<double>(kib) / 1024.0;
}

template <typename Condition>
bool wait_for(Condition condition, std::chrono::seconds patience = std::chrono::seconds(30)) {
  const auto deadline = Clock::now() + patience;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool measure(testing::XDisplay& x, Run& run) {
  testing::TempDir data;
  testing::StatusNotifierWatcher watcher;
  const auto started = Clock::now();
  testing_support::Process app(LANJIAN_DESKTOP_PATH, {},
                               {"XDG_DATA_HOME=" + data.path().string(), "NO_AT_BRIDGE=1"});
  const bool rendered = wait_for([&] {
    const auto shown = x.window(app.pid(), "岚笺", bundle::kMainWindowMinWidth);
    return shown && shown->viewable && testing::shows_rendered_page(x, *shown);
  });
  if (!rendered) return false;
  run.render_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  std::this_thread::sleep_for(kSettle);
  run.main_mib = mib(bench::tree_pss_kib(app.pid()));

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
  run.both_mib = mib(bench::tree_pss_kib(app.pid()));
  return true;
}

template <typename Field>
void report(const char* what, const std::vector<Run>& runs, Field field, const char* unit) {
  std::vector<double> values;
  for (const Run& run : runs) values.push_back(run.*field);
  std::sort(values.begin(), values.end());
  std::printf("%-34s min %7.1f %s   median %7.1f %s   (", what, values.front(), unit,
              values[values.size() / 2], unit);
  for (const double value : values) std::printf(" %.1f", value);
  std::printf(" )\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  testing::XDisplay x;
  std::vector<Run> measured;
  for (int i = 0; i < runs; ++i) {
    Run run{};
    if (!measure(x, run)) {
      std::fprintf(stderr, "run %d: the application did not come up\n", i + 1);
      return 1;
    }
    measured.push_back(run);
  }
  report("start to first render", measured, &Run::render_ms, "ms ");
  report("idle PSS, main window", measured, &Run::main_mib, "MiB");
  report("idle PSS, main and quick windows", measured, &Run::both_mib, "MiB");
  return 0;
}
