#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "desktop/desktop_fixture.h"
#include "desktop/status_notifier_watcher.h"
#include "desktop/tray_icon.h"

namespace lanjian::testing {
namespace {

constexpr const char* kOpenMainItem = "打开完整窗口";
constexpr const char* kOpenQuickItem = "搜索并复制提示词";
constexpr const char* kQuitItem = "退出岚笺";

class TrayTest : public DesktopTest {
 protected:
  // The application's icon once it has registered with the watcher. When it never does, the
  // application is ended and the test fails with what it wrote: AppIndicator and GLib report
  // their troubles there. (AppIndicator can see the watcher before its own bus connection on
  // a loaded machine, GLib's "g_dbus_proxy_new: assertion" critical marks it; the
  // application then builds its item again a few seconds later.)
  std::optional<TrayIcon> registered_icon(Process& app) {
    if (eventually([&] { return !watcher_.items().empty(); })) {
      return TrayIcon(watcher_.connection(), watcher_.items().front());
    }
    ::kill(app.pid(), SIGTERM);
    ADD_FAILURE() << "no item registered with the watcher; the application wrote:\n"
                  << app.finish().err;
    return std::nullopt;
  }

  // Built with the fixture, so the watcher is on the bus before any launch.
  StatusNotifierWatcher watcher_;
};

// The icon is registered whatever the setting; the setting only decides whether a panel
// shows it.
struct RegistrationCase {
  const char* name;
  bool tray;
  const char* status;
};

// Names the case where the test lists its parameter (ctest makes it the test's name).
void PrintTo(const RegistrationCase& registration, std::ostream* out) {
  *out << registration.name;
}

class TrayIconRegistration : public TrayTest,
                             public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(TrayIconRegistration, CarriesItsIdTitleMenuAndTheTraySettingAsItsStatus) {
  store_tray_setting(GetParam().tray);
  const auto app = launch();
  const auto icon = registered_icon(*app);
  ASSERT_TRUE(icon);
  EXPECT_EQ(watcher_.items().size(), 1u);
  EXPECT_EQ(icon->text("Id"), "vault-tray");
  EXPECT_EQ(icon->text("Title"), "岚笺");
  EXPECT_EQ(icon->text("Status"), GetParam().status);
  std::vector<std::string> labels;
  for (const MenuEntry& entry : icon->menu()) labels.push_back(entry.label);
  EXPECT_EQ(labels, (std::vector<std::string>{kOpenMainItem, kOpenQuickItem, kQuitItem}));
}

TEST_F(TrayTest, TheMenuSpeaksTheInterfacesLanguage) {
  store_tray_setting(true, "en");
  const auto app = launch();
  const auto icon = registered_icon(*app);
  ASSERT_TRUE(icon);
  std::vector<std::string> labels;
  for (const MenuEntry& entry : icon->menu()) labels.push_back(entry.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open full window", "Search and copy a prompt",
                                              "Quit 岚笺"}));
  icon->click("Search and copy a prompt");
  EXPECT_TRUE(eventually([&] {
    const auto quick = x_.window(app->pid(), "岚笺 · Quick copy", 360);
    return quick && quick->viewable;
  }));
}

// The panel is another process: it finds the icon only in a folder the item names. From the
// build tree that is the hicolor layout the build made beside the program.
TEST_F(TrayTest, TheIconThemePathHoldsTheIcon) {
  const auto app = launch();
  const auto icon = registered_icon(*app);
  ASSERT_TRUE(icon);
  const std::filesystem::path themes = icon->text("IconThemePath");
  ASSERT_FALSE(themes.empty());
  const std::string icon_name = icon->text("IconName");
  EXPECT_EQ(icon_name, bundle::kIdentifier);
  std::vector<std::filesystem::path> found;
  for (const auto& file : std::filesystem::recursive_directory_iterator(themes / "hicolor")) {
    if (file.path().stem() == icon_name) found.push_back(file.path());
  }
  EXPECT_FALSE(found.empty()) << themes;
}

INSTANTIATE_TEST_SUITE_P(Setting, TrayIconRegistration,
                         ::testing::Values(RegistrationCase{"TrayOn", true, "Active"},
                                           RegistrationCase{"TrayOff", false, "Passive"}));

// With the tray on, closing a window only hides it; its menu item brings the same window
// back, so the page in it keeps its state.
struct ReopenCase {
  const char* name;
  const char* item;
  const char* title;
  bool shown_at_launch;
  int min_width;  // its minimum width, which also tells it from GTK's small helper windows
  int width;
  int height;
  int min_height;
};

void PrintTo(const ReopenCase& window, std::ostream* out) {
  *out << window.name;
}

class TrayMenuReopens : public TrayTest, public ::testing::WithParamInterface<ReopenCase> {};

TEST_P(TrayMenuReopens, TheSameWindowAfterItsClose) {
  const ReopenCase& window = GetParam();
  store_tray_setting(true);
  const auto app = launch();
  const auto icon = registered_icon(*app);
  ASSERT_TRUE(icon);
  const auto shown = [&] { return x_.window(app->pid(), window.title, window.min_width); };
  const auto viewable = [&] {
    const auto found = shown();
    return found && found->viewable;
  };

  // A click on a window already shown would be handled at a moment the test cannot see,
  // and could show the window again after the close below.
  if (!window.shown_at_launch) icon->click(window.item);
  ASSERT_TRUE(eventually(viewable));
  const ShownWindow first = *shown();
  EXPECT_EQ(first.width, window.width);
  EXPECT_EQ(first.height, window.height);
  EXPECT_EQ(first.min_width, window.min_width);
  EXPECT_EQ(first.min_height, window.min_height);

  x_.request_close(first.id);
  ASSERT_TRUE(eventually([&] { return !viewable(); }));
  EXPECT_TRUE(app->running());

  icon->click(window.item);
  ASSERT_TRUE(eventually(viewable));
  EXPECT_EQ(shown()->id, first.id);
}

INSTANTIATE_TEST_SUITE_P(
    Window, TrayMenuReopens,
    ::testing::Values(ReopenCase{"Main", kOpenMainItem, kMainTitle, true,
                                 bundle::kMainWindowMinWidth, bundle::kMainWindowWidth,
                                 bundle::kMainWindowHeight, bundle::kMainWindowMinHeight},
                      ReopenCase{"Quick", kOpenQuickItem, kQuickTitle, false, 360, 460, 560, 360}));

using TrayMenu = TrayTest;

TEST_F(TrayMenu, QuitEndsTheApplicationWithStatusZero) {
  const auto app = launch();
  const auto icon = registered_icon(*app);
  ASSERT_TRUE(icon);
  icon->click(kQuitItem);
  const auto done = app->finish();
  EXPECT_EQ(done.status, 0) << done.err;
}

// The application builds its item again only when it never registered; one that did stays
// as it is (a second registration would make the icon blink in the panel).
TEST_F(TrayMenu, AnItemThatRegisteredIsNotBuiltAgain) {
  const auto app = launch();
  const auto icon = registered_icon(*app);
  ASSERT_TRUE(icon);
  // Past the moment the application checks its registration.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_EQ(watcher_.items().size(), 1u);
  icon->click(kQuitItem);
  const auto done = app->finish();
  EXPECT_EQ(done.status, 0) << done.err;
}

}  // namespace
}  // namespace lanjian::testing
