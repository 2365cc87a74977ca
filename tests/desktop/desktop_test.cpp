#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop_fixture.h"
#include "desktop/rendered_page.h"
#include "desktop/status_notifier_watcher.h"

namespace lanjian::testing {
namespace {

using DesktopStart = DesktopTest;

TEST_F(DesktopStart, ShowsTheMainWindowWithThePageRendered) {
  const auto app = launch();
  ASSERT_TRUE(eventually([&] { return main_window_viewable(*app); }));
  const ShownWindow shown = *main_window(*app);
  EXPECT_EQ(shown.width, bundle::kMainWindowWidth);
  EXPECT_EQ(shown.height, bundle::kMainWindowHeight);
  EXPECT_EQ(shown.min_width, bundle::kMainWindowMinWidth);
  EXPECT_EQ(shown.min_height, bundle::kMainWindowMinHeight);
  // The page is served from the program itself and answers its first snapshot: the empty
  // library's welcome with its accent-coloured buttons.
  EXPECT_TRUE(eventually([&] { return shows_rendered_page(x_, shown); }));
  EXPECT_TRUE(app->running());
}

// Started by the browser with a sign-in link: the link is handled once setup has run (a link
// of no pending sign-in is refused, its message becomes the status) and the library is there.
TEST_F(DesktopStart, ALaunchWithASignInLinkShowsTheLibrary) {
  const auto app = launch({"tavrin://auth?state=never-asked-for&token=t0"});
  ASSERT_TRUE(eventually([&] { return main_window_viewable(*app); }));
  EXPECT_TRUE(eventually([&] { return shows_rendered_page(x_, *main_window(*app)); }));
  EXPECT_TRUE(app->running());
}

TEST_F(DesktopStart, WithoutADisplayTellsWhereTheBackupsAreAndFails) {
  Process app(
      LANJIAN_DESKTOP_PATH, {},
      {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_DATA_HOME=" + (temp_.path() / "data").string()});
  const auto done = app.finish();
  EXPECT_NE(done.status, 0);
  EXPECT_NE(done.err.find("岚笺启动失败；可在应用数据目录的 backups 中找到文本备份: "),
            std::string::npos)
      << done.err;
}

TEST_F(DesktopStart, ADatabaseOfANewerVersionStopsTheStartAndStaysUntouched) {
  std::filesystem::create_directories(data_dir());
  const auto database = data_dir() / "vault.sqlite3";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const std::string before = read_file(database);

  const auto done = launch()->finish();
  EXPECT_NE(done.status, 0);
  EXPECT_NE(
      done.err.find("岚笺启动设置失败: "
                    "此版本不能读取新版数据库。请安装较新版本；备份文件仍可用文本编辑器查看。"),
      std::string::npos)
      << done.err;
  EXPECT_EQ(read_file(database), before);
}

// How many stored prompts carry `text`, read straight from the database beside the running
// application (a second reader, as SQLite's write-ahead log allows).
int stored_with(const std::filesystem::path& database, const std::string& text) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM entries WHERE instr(data, ?1) > 0", -1, &query,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_text(query, 1, text.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(query) == SQLITE_ROW) count = sqlite3_column_int(query, 0);
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return count;
}

// A fixture whose tests type into the main window.
class TypingTest : public DesktopTest {
 protected:
  // Waits for the main window's rendered page and gives the window the keyboard.
  void ready_for_keys(const Process& app) {
    ASSERT_TRUE(eventually([&] {
      const auto shown = main_window(app);
      return shown && shown->viewable && shows_rendered_page(x_, *shown);
    }));
    Process focus("/usr/bin/xdotool",
                  {"windowfocus", "--sync", std::to_string(main_window(app)->id)});
    ASSERT_EQ(focus.finish().status, 0);
  }
};

using DesktopEnd = TypingTest;

// The automatic backup follows a save by a few seconds; ended sooner by the desktop (a
// SIGTERM, as at logging out), the application still writes it before the process ends.
TEST_F(DesktopEnd, ASaveRightBeforeTheEndIsBackedUp) {
  const auto app = launch();
  ready_for_keys(*app);
  const std::string title = "Saved right before the end";
  press("ctrl+n");
  type(title);
  press("Tab");
  type("A body");
  press("ctrl+s");
  ASSERT_TRUE(eventually([&] { return stored_with(data_dir() / "vault.sqlite3", title) == 1; }));

  ::kill(app->pid(), SIGTERM);
  EXPECT_EQ(app->finish().status, 0);
  const auto owner_folder = data_dir() / "backups" / "guest";
  ASSERT_TRUE(std::filesystem::exists(owner_folder));
  std::string backed_up;
  for (const auto& folder : std::filesystem::directory_iterator(owner_folder)) {
    backed_up += read_file(folder.path() / "prompts.md");
  }
  EXPECT_NE(backed_up.find(title), std::string::npos) << backed_up;
}

using DesktopClose = TypingTest;

TEST_F(DesktopClose, WithoutTheTrayClosingTheMainWindowEndsTheApplication) {
  store_tray_setting(false);
  const auto app = launch();
  close_main_window(*app);
  const auto done = app->finish();
  EXPECT_EQ(done.status, 0) << done.err;
}

// Closing the main window is a way out like Ctrl+Q and the tray's Quit: an unsaved draft is
// asked about first. Keeping it keeps the application running with the draft; discarding it
// ends the application.
TEST_F(DesktopClose, WithoutTheTrayClosingTheMainWindowAsksAboutAnUnsavedDraft) {
  store_tray_setting(false);
  const auto app = launch();
  ready_for_keys(*app);
  press("ctrl+n");
  type("A draft not saved");

  close_main_window(*app);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(app->running());
  // The question's first button, which has the focus, keeps editing.
  press("Return");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(app->running());
  EXPECT_TRUE(main_window_viewable(*app));

  close_main_window(*app);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(app->running());
  press("Tab");
  press("Return");
  const auto done = app->finish();
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(stored_with(data_dir() / "vault.sqlite3", "A draft not saved"), 0);
}

TEST_F(DesktopClose, WithTheTrayClosingTheMainWindowHidesIt) {
  // Something on the desktop shows the tray icon, the way back.
  const StatusNotifierWatcher watcher;
  store_tray_setting(true);
  const auto app = launch();
  close_main_window(*app);
  ASSERT_TRUE(eventually([&] { return !main_window_viewable(*app); }));
  // Still running in the background, reachable through the tray and a second launch.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(app->running());
  EXPECT_TRUE(main_window(*app).has_value());
}

// `lanjian --capture`: the main window opens a new prompt holding the PRIMARY selection
// (else the clipboard's text), titled after its first line, the keyboard on the title; a
// second launch hands the capture to the running application. Typing "!" and saving shows
// where the keyboard was and what the editor held.
class DesktopCapture : public TypingTest {
 protected:
  // Another program holding `clipboard` and `primary` (empty: none), as the user left them.
  std::unique_ptr<Process> selections(const std::string& clipboard, const std::string& primary) {
    auto owner = std::make_unique<Process>(
        PASTE_TARGET_PATH, std::vector<std::string>{"selection owner", clipboard, primary});
    EXPECT_EQ(owner->read_line(), "ready");
    return owner;
  }

  // Appends "!" to the title where the keyboard is, then saves.
  void mark_title_and_save(const Process& app) {
    ready_for_keys(app);
    // The page opens the capture right after it has loaded.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    press("End");
    type("!");
    press("ctrl+s");
  }

  [[nodiscard]] int stored(const std::string& text) const {
    return stored_with(data_dir() / "vault.sqlite3", text);
  }
};

TEST_F(DesktopCapture, AtStartOpensANewPromptOnThePrimarySelection) {
  const auto owner = selections("the clipboard's text", "Selected first line\nsecond line");
  const auto app = launch({"--capture"});
  mark_title_and_save(*app);
  EXPECT_TRUE(eventually([&] { return stored("Selected first line!") == 1; }));
  EXPECT_EQ(stored(R"(Selected first line\nsecond line)"), 1);
  EXPECT_EQ(stored("the clipboard's text"), 0);
}

TEST_F(DesktopCapture, ASecondLaunchHandsTheCaptureToTheRunningApplication) {
  // [clipboard, PRIMARY, the title saved, the body saved]
  const std::vector<std::array<std::string, 4>> cases = {
      {"", "Running capture\nfrom PRIMARY", "Running capture!", R"(Running capture\nfrom PRIMARY)"},
      {"Copied line\nfrom the clipboard", "", "Copied line!", R"(Copied line\nfrom the clipboard)"},
  };
  const auto app = launch();
  ready_for_keys(*app);
  for (const auto& [clipboard, primary, title, body] : cases) {
    SCOPED_TRACE(title);
    const auto owner = selections(clipboard, primary);
    const auto second = launch({"--capture"})->finish();
    EXPECT_EQ(second.status, 0) << second.err;
    mark_title_and_save(*app);
    EXPECT_TRUE(eventually([&] { return stored(title) == 1; }));
    EXPECT_EQ(stored(body), 1);
    EXPECT_TRUE(app->running());
  }
}

// With nothing selected or copied the new prompt is empty, the keyboard on its title.
TEST_F(DesktopCapture, WithNothingSelectedOpensAnEmptyNewPrompt) {
  const auto app = launch({"--capture"});
  ready_for_keys(*app);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  type("Typed title");
  press("Tab");
  type("Typed body");
  press("ctrl+s");
  EXPECT_TRUE(eventually([&] { return stored("Typed title") == 1; }));
}

using DesktopSecondLaunch = DesktopTest;

// A second launch hands over to the first instance and ends at once; the first shows its
// hidden main window: for a plain launch by activation, for a sign-in link because the
// link's completion brings the window forward (a launch with arguments does not activate).
TEST_F(DesktopSecondLaunch, EndsAndTheFirstInstanceShowsItsMainWindow) {
  // A tray host, so that closing the main window hides it rather than quitting.
  const StatusNotifierWatcher watcher;
  const std::vector<std::vector<std::string>> launches = {
      {},
      {"tavrin://auth?state=from-the-browser&token=t0"},
      // Anything else a launch passes is ignored: it is a plain second launch.
      {"notes.txt", "https://lanjian.invalid/"},
  };
  for (const auto& args : launches) {
    SCOPED_TRACE(args.empty() ? "plain launch" : args.front());
    const auto first = launch();
    close_main_window(*first);
    ASSERT_TRUE(eventually([&] { return !main_window_viewable(*first); }));

    const auto second = launch(args)->finish();
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(eventually([&] { return main_window_viewable(*first); }));
    EXPECT_TRUE(first->running());
    ::kill(first->pid(), SIGTERM);
    first->finish();
  }
}

}  // namespace
}  // namespace lanjian::testing
