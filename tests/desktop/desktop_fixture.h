#pragma once

// Runs the real `lanjian` on the test's own X display and session bus (the test program is
// started under xvfb-run and dbus-run-session), with a fresh data directory, and watches it
// from outside: its windows through the X server, its exit status and standard error.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bundle_config.h"
#include "desktop/x11_windows.h"
#include "shell/process.h"
#include "support/temp_dir.h"

namespace lanjian::testing {

using testing_support::Process;

inline constexpr const char* kMainTitle = "岚笺";
inline constexpr const char* kQuickTitle = "岚笺 · 快速复制";

// Waits until `condition` holds, looking every 50 ms; false when `patience` runs out.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class DesktopTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::filesystem::path data_dir() const {
    return temp_.path() / "data" / bundle::kIdentifier;
  }

  std::unique_ptr<Process> launch(const std::vector<std::string>& args = {}) {
    return launch_program(LANJIAN_DESKTOP_PATH, args);
  }

  // `program` (a copy of this build's lanjian, say) with the test's data folder and
  // `environment` added.
  std::unique_ptr<Process> launch_program(const std::string& program,
                                          const std::vector<std::string>& args = {},
                                          std::vector<std::string> environment = {}) {
    environment.push_back("XDG_DATA_HOME=" + (temp_.path() / "data").string());
    // Nothing here reads the accessibility tree.
    environment.push_back("NO_AT_BRIDGE=1");
    // A first start in Chinese, whatever this machine's locale: the tests know the windows by
    // their Chinese titles.
    environment.push_back("LANGUAGE=zh_CN");
    return std::make_unique<Process>(program, args, environment);
  }

  // Stores the `tray` setting (and the language and update policy) before the application
  // starts, through the headless front end over the same data directory.
  void store_tray_setting(bool tray, const std::string& locale = "zh",
                          const std::string& update_mode = "download") {
    const std::string settings = std::string(R"({"tray":)") + (tray ? "true" : "false") +
                                 R"(,"update_mode":")" + update_mode +
                                 R"(","backup":true,"backup_dir":"",)" +
                                 R"("theme":"system","locale":")" + locale + R"("})";
    Process cli(LANJIAN_CLI_PATH,
                {"--data-dir", data_dir().string(), "call", "settings", settings});
    const auto done = cli.finish();
    ASSERT_EQ(done.status, 0) << done.err;
  }

  std::optional<ShownWindow> main_window(const Process& app) {
    return x_.window(app.pid(), kMainTitle, bundle::kMainWindowMinWidth);
  }

  bool main_window_viewable(const Process& app) {
    const auto shown = main_window(app);
    return shown && shown->viewable;
  }

  // Real key events through XTEST, to whichever window has the keyboard.
  static void keys(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"--delay", "30"};
    command.insert(command.begin(), args.front());
    command.insert(command.end(), args.begin() + 1, args.end());
    Process xdotool("/usr/bin/xdotool", command);
    const auto done = xdotool.finish();
    ASSERT_EQ(done.status, 0) << done.err;
  }
  static void press(const std::string& key) { keys({"key", key}); }
  static void type(const std::string& text) { keys({"type", text}); }

  // Waits for the main window on screen, then closes it as the user would.
  void close_main_window(const Process& app) {
    ASSERT_TRUE(eventually([&] { return main_window_viewable(app); }));
    x_.request_close(main_window(app)->id);
  }

  TempDir temp_;
  XDisplay x_;
};

}  // namespace lanjian::testing
