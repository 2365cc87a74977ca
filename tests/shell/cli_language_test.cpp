// A failed call answers in the interface's language, whichever way the call came: as a single
// `call` (its words on standard error) or through a session (its answer's `error`).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/cli_fixture.h"
#include "shell/process.h"
#include "support/temp_dir.h"

namespace lanjian {
namespace {

using nlohmann::json;
using testing_support::Cli;
using testing_support::Process;

// A complete settings payload that differs only in locale, so storing it switches the language and
// leaves every other setting the same.
json settings_in(const char* locale) {
  return {{"tray", true},     {"update_mode", "download"}, {"backup", true},
          {"backup_dir", ""}, {"theme", "system"},         {"locale", locale}};
}

// The expected error texts for one locale: a missing entry, an action name that matches no call,
// and settings the core refuses.
struct Case {
  const char* locale;
  const char* unknown_id;
  const char* unknown_action;
  const char* bad_settings;
};
constexpr Case kCases[] = {
    {"en", "Entry not found", "Unknown action", "Invalid settings"},
    {"zh", "找不到条目", "未知操作", "无效设置"},
};

TEST_F(Cli, ACallsFailureIsInTheInterfacesLanguage) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.locale);
    // Each run is its own process, so the locale stored here must persist in the data directory
    // for the next command to answer in it.
    const auto stored = run(with_data_dir({"call", "settings", settings_in(c.locale).dump()}));
    ASSERT_EQ(stored.status, 0) << stored.err;
    const auto deleted = run(with_data_dir({"call", "delete", R"({"id":"no-such-entry"})"}));
    EXPECT_EQ(deleted.status, 1);
    EXPECT_EQ(deleted.err, std::string(c.unknown_id) + "\n");
    // Action names are matched with their case, so Delete is unknown while delete exists.
    const auto unknown = run(with_data_dir({"call", "Delete"}));
    EXPECT_EQ(unknown.err, std::string(c.unknown_action) + "\n");
  }
}

TEST_F(Cli, ASessionsAnswersFollowTheLanguageAsItChanges) {
  Process session = start_session();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.locale);
    // String ids name the calls. A locale stored in this session applies from the very next
    // answer, with no restart.
    ASSERT_TRUE(call(session, "settings", "settings", settings_in(c.locale)).contains("result"));
    const json deleted = call(session, "delete", "delete", {{"id", "no-such-entry"}});
    EXPECT_EQ(deleted["error"], c.unknown_id);
    json refused = settings_in(c.locale);
    // This payload differs from the accepted one only in its theme, so the refusal must come from
    // settings validation, worded in the current language.
    refused["theme"] = "auto";
    EXPECT_EQ(call(session, "refused", "settings", refused)["error"], c.bad_settings);
  }
  EXPECT_EQ(session.finish().status, 0);
}

// A system's failure reaches the person in our words; its own text goes to the log.
TEST_F(Cli, ASystemFailureIsOurWordsAndTheSystemsTextIsLogged) {
  testing::write_file(root_ / "a-file", "");
  json settings = settings_in("en");
  // A path below an existing plain file can never be created as a folder. That makes the backup
  // fail with a system error on any machine.
  settings["backup_dir"] = (root_ / "a-file" / "below").string();
  ASSERT_EQ(run(with_data_dir({"call", "settings", settings.dump()})).status, 0);
  const auto backup = run(with_data_dir({"call", "backup"}));
  EXPECT_EQ(backup.status, 1);
  const std::string words =
      "A part of the path is not a folder: " + settings["backup_dir"].get<std::string>();
  // The person's words form the last line of standard error. Everything before that line is the
  // log, which must begin with the same words and end with the system's own text in parentheses.
  const auto answered = backup.err.rfind('\n' + words);
  ASSERT_NE(answered, std::string::npos) << backup.err;
  EXPECT_EQ(backup.err.find("Not a directory", answered), std::string::npos) << backup.err;
  const std::string logged = backup.err.substr(0, answered);
  EXPECT_TRUE(logged.starts_with("lanjian: " + words)) << logged;
  EXPECT_TRUE(logged.ends_with("(Not a directory)")) << logged;
}

}  // namespace
}  // namespace lanjian
