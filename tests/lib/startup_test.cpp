/*
 * Covers start-up: setup() creating or opening the database under a data directory, showing or
 * hiding the tray through the shell from the stored settings, taking the interface language from
 * the system locale only at first start, and refusing a newer schema without touching the file.
 * default_data_dir(), start_service_url(), ServiceUrl and names_a_service() are checked for how
 * environment variables and the per-user config file choose paths and the service URL. ScopedEnv
 * sets or unsets one variable for the scope of a case.
 */
#include "lib/startup.h"
#include "failure_text.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>

#include "app_fixture.h"
#include "bundle_config.h"
#include "support/scoped_env.h"

namespace lanjian::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// dir is declared before data_dir, so it exists when data_dir's initializer reads dir.path();
// data_dir sits two levels down so setup must create the missing parents.
class SetupTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeShell shell;
  std::filesystem::path data_dir = dir.path() / "nested" / "data";
};

TEST_F(SetupTest, NewDirectoryGivesARunningCoreWithTheTrayShown) {
  Result<std::unique_ptr<AppState>> state = setup(data_dir, "https://svc.test", shell);
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(std::filesystem::exists(data_dir / "vault.sqlite3"));
  EXPECT_EQ((*state)->service_url.current().value(), "https://svc.test");
  // The shell is asked once, to show the tray, because the default settings keep it on.
  EXPECT_THAT(shell.tray_calls, ElementsAre(true));

  // The state is also usable at once through App: a snapshot call answers with status local.
  App app{shell, **state};
  const Result<std::string> snap = vault(app, "snapshot", std::nullopt);
  ASSERT_TRUE(snap) << snap.error();
  EXPECT_EQ(nlohmann::json::parse(*snap)["status"], "local");
}

TEST_F(SetupTest, StoredTrayOffKeepsTheTrayHidden) {
  {
    Result<Store> store = Store::open(data_dir);
    ASSERT_TRUE(store) << store.error();
    Settings settings;
    settings.tray = false;
    ASSERT_TRUE(store->change_settings(settings));
  }
  ASSERT_TRUE(setup(data_dir, "https://svc.test", shell));
  EXPECT_THAT(shell.tray_calls, ElementsAre(false));
}

// Any locale starting with zh gives zh, any other non-empty one gives en, and an empty one gives
// no choice.
TEST(InterfaceLocale, FollowsTheSystemLanguage) {
  const struct {
    const char* system;
    std::optional<std::string> expected;
  } cases[] = {
      {"zh_CN.UTF-8", "zh"}, {"zh_TW", "zh"},    {"zh", "zh"}, {"en_US.UTF-8", "en"},
      {"de_DE@euro", "en"},  {"ja", "en"},       {"C", "en"},  {"C.UTF-8", "en"},
      {"POSIX", "en"},       {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system);
    EXPECT_EQ(interface_locale_for(c.system), c.expected);
  }
}

// The system's language decides only until settings exist; the user's choice is never
// overridden, whatever the system says at a later start.
TEST_F(SetupTest, TheFirstStartTakesTheSystemLanguageAndALaterOneKeepsTheChoice) {
  {
    // The last argument is the system locale; it decides only because no settings exist yet.
    const auto state = setup(data_dir, "https://svc.test", shell, nullptr, "en_GB.UTF-8");
    ASSERT_TRUE(state) << state.error();
    auto store = locked(**state);
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->settings()->locale, "en");
    Settings chosen;
    chosen.locale = "zh";
    ASSERT_TRUE((*store)->change_settings(chosen));
  }
  // followed records the settings the shell was told to follow at each start: en the first time,
  // then the stored zh although the system still says en_GB.
  ASSERT_EQ(shell.followed.size(), 1u);
  EXPECT_EQ(shell.followed[0].locale, "en");
  const auto again = setup(data_dir, "https://svc.test", shell, nullptr, "en_GB.UTF-8");
  ASSERT_TRUE(again) << again.error();
  ASSERT_EQ(shell.followed.size(), 2u);
  EXPECT_EQ(shell.followed[1].locale, "zh");
}

TEST_F(SetupTest, TrayFailureEndsSetup) {
  // A failure set on the shell's tray call must end setup with the shell's own text.
  shell.set_failure("tray", "no tray host");
  const Result<std::unique_ptr<AppState>> state = setup(data_dir, "https://svc.test", shell);
  ASSERT_FALSE(state);
  EXPECT_EQ(said(state.error()), "no tray host");
}

TEST_F(SetupTest, NewerSchemaStopsSetupAndLeavesTheFileAlone) {
  std::filesystem::create_directories(data_dir);
  const std::filesystem::path file = data_dir / "vault.sqlite3";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // WAL mode, a table and a row give the file real content; user_version 99 marks a schema newer
    // than this build reads.
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1); "
                           "PRAGMA user_version=99;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string before = read_file(file);

  const Result<std::unique_ptr<AppState>> state = setup(data_dir, "https://svc.test", shell);
  ASSERT_FALSE(state);
  EXPECT_EQ(said(state.error()),
            "此版本不能读取新版数据库。请安装较新版本；备份文件仍可用文本编辑器查看。");
  // Compared as a whole: a byte dump of a database helps nobody.
  EXPECT_TRUE(read_file(file) == before);
  // No tray call happens, so the schema check ends setup before the shell is touched.
  EXPECT_THAT(shell.tray_calls, IsEmpty());
}

TEST(DefaultDataDir, FollowsXdgDataHomeElseHome) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> expected;  // nothing: an error
  };
  // An absolute XDG_DATA_HOME wins; a relative or empty one is ignored and HOME/.local/share is
  // used; without either the result is an error.
  const Case cases[] = {
      {"XDG_DATA_HOME", "/xdg/data", "/home/u", "/xdg/data/app.lanjian.prompts"},
      {"relative XDG_DATA_HOME is ignored", "rel/data", "/home/u",
       "/home/u/.local/share/app.lanjian.prompts"},
      {"empty XDG_DATA_HOME is ignored", "", "/home/u", "/home/u/.local/share/app.lanjian.prompts"},
      {"no XDG_DATA_HOME", std::nullopt, "/home/u", "/home/u/.local/share/app.lanjian.prompts"},
      {"no home at all", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    const ScopedEnv home("HOME", c.home);
    const Result<std::filesystem::path> found = default_data_dir();
    if (c.expected) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(found->string(), *c.expected);
    } else {
      EXPECT_FALSE(found);
    }
  }
}

TEST(StartServiceUrl, EnvironmentThenConfigFileThenPackagedUrl) {
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::optional<std::string> file;  // the content of service_url; nothing: no file
    std::string expected;
  };
  // Order: the variable, then the first line of the config file, then the packaged URL; an empty
  // value counts as none, and trailing slashes and spaces with CR are dropped, so a variable
  // ending in two slashes comes back with neither.
  const Case cases[] = {
      {"nothing set: the packaged URL", std::nullopt, std::nullopt, bundle::kServiceUrl},
      {"the file's first line", std::nullopt, "https://own.example/\nignored\n",
       "https://own.example"},
      {"an empty file counts as none", std::nullopt, "", bundle::kServiceUrl},
      {"the variable beats the file", "https://env.example//", "https://own.example",
       "https://env.example"},
      {"an empty variable counts as none", "", "https://own.example \r\n", "https://own.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir config;
    // Pointing XDG_CONFIG_HOME at a fresh TempDir keeps a real config file out of every case.
    const ScopedEnv config_home("XDG_CONFIG_HOME", config.path().string());
    const ScopedEnv variable("LANJIAN_SERVICE_URL", c.variable);
    if (c.file) {
      std::filesystem::create_directories(config.path() / bundle::kIdentifier);
      std::ofstream(config.path() / bundle::kIdentifier / "service_url") << *c.file;
    }
    const Result<std::string> url = start_service_url();
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, c.expected);
  }
}

// Without a URL given at start, a `service_url` file written while the application runs is
// what the next use reads; a URL given at start stays.
TEST(StartServiceUrl, TheConfiguredServiceIsReadAgainAtEachUse) {
  TempDir config;
  const ScopedEnv config_home("XDG_CONFIG_HOME", config.path().string());
  const ScopedEnv variable("LANJIAN_SERVICE_URL", std::nullopt);
  // configured() reads the file again at each current(), so a file written later is seen; a URL
  // given at construction never changes.
  const ServiceUrl configured = ServiceUrl::configured();
  const ServiceUrl given("https://given.example");
  EXPECT_EQ(configured.current().value(), bundle::kServiceUrl);
  std::filesystem::create_directories(config.path() / bundle::kIdentifier);
  std::ofstream(config.path() / bundle::kIdentifier / "service_url") << "https://later.example/\n";
  EXPECT_EQ(configured.current().value(), "https://later.example");
  EXPECT_EQ(given.current().value(), "https://given.example");
}

TEST(StartServiceUrl, ThePackagedReservedNameIsNoService) {
  EXPECT_FALSE(names_a_service(bundle::kServiceUrl));
  // Hosts named invalid or under .invalid, a trailing dot included, name no service, nor does text
  // that is not a URL; a host that only begins with invalid. does.
  const std::pair<const char*, bool> cases[] = {
      {"https://lanjian.invalid", false},
      {"https://accounts.invalid./x", false},
      {"http://invalid:8787", false},
      {"not a url", false},
      {"https://", false},
      {"https://prompts.example.com", true},
      {"http://127.0.0.1:8787", true},
      {"https://invalid.example.com/a", true},
  };
  for (const auto& [url, service] : cases) EXPECT_EQ(names_a_service(url), service) << url;
}

TEST(StartServiceUrl, AnUnreadableFileIsAnError) {
  TempDir config;
  const ScopedEnv config_home("XDG_CONFIG_HOME", config.path().string());
  const ScopedEnv variable("LANJIAN_SERVICE_URL", std::nullopt);
  // A folder where the file should be cannot be read as one.
  std::filesystem::create_directories(config.path() / bundle::kIdentifier / "service_url");
  const Result<std::string> url = start_service_url();
  ASSERT_FALSE(url);
  EXPECT_NE(said(url.error()).find("service_url"), std::string::npos);
}

}  // namespace
}  // namespace lanjian::testing
