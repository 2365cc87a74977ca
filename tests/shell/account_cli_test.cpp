// Sign-in, sync and sign-out end to end: lanjian-cli in session mode against a fake account
// service on loopback, driven line by line as the page or a script would.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "account/fake_service.h"
#include "base/form_urlencoded.h"
#include "shell/cli_fixture.h"
#include "shell/process.h"
#include "support/temp_dir.h"

namespace lanjian::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::new_prompt;
using testing_support::Process;

// The start of the link the sign-in page must lead back to; the state that follows it is not
// checked here.
constexpr const char* kSignInLink = "tavrin://auth?state=";

// No Secret Service answers here, whatever the machine running the tests has: the token
// then stays in the database, as it does on a desktop without one.
const std::vector<std::string> kNoSecretService = {
    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/lanjian-test-bus"};

// Each test gets its own temporary root. `start` places the data directory under it, so every
// process started within one test shares one database, which `meta` reads afterwards.
class CliAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so `pattern` then names the directory it created.
    std::string pattern = (fs::temp_directory_path() / "lanjian-account-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The fake service acknowledges every pushed change, pulls nothing and accepts sign-out. It
    // answers the one-time exchange with user acc-9 and a session cookie holding "tok-e2e", the
    // value the tests later expect as the bearer token.
    service_.on("POST /api/prompts/sync", acknowledge_every_change);
    service_.on("GET /api/prompts/sync", empty_pull);
    service_.on("POST /api/auth/logout", [](const Seen&) { return json_reply("{}"); });
    service_.on("POST /api/auth/client-exchange", [](const Seen&) {
      Reply reply = json_reply(R"({"user":{"id":"acc-9","email":"e2e@example.com"}})");
      reply.headers = {{"Set-Cookie", "tavrin_session=tok-e2e; Path=/; HttpOnly"}};
      return reply;
    });
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  Process start(const std::vector<std::string>& options = {},
                const std::vector<std::string>& environment = {}) {
    // Extra options go after the common ones, and "session" always comes last. The environment
    // always starts with the unreachable bus, so a process started here never reaches a real
    // secret store.
    std::vector<std::string> args = {"--data-dir", (root_ / "data").string(), "--service",
                                     service_.url()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("session");
    std::vector<std::string> variables = kNoSecretService;
    variables.insert(variables.end(), environment.begin(), environment.end());
    return Process(LANJIAN_CLI_PATH, args, variables);
  }

  // The lines up to and including the answer to `id`.
  static std::vector<json> until_answer(Process& process, const json& id) {
    std::vector<json> lines;
    // Each line is parsed as JSON; events and answers before the wanted one are kept, so callers
    // can look for them.
    while (const auto line = process.read_line()) {
      lines.push_back(json::parse(*line));
      if (lines.back().contains("id") && lines.back()["id"] == id) return lines;
    }
    // The child ended without answering; the failure is recorded and whatever lines did arrive are
    // still returned.
    ADD_FAILURE() << "no answer for id " << id.dump();
    return lines;
  }

  // Sends one request; the lines up to and including its answer.
  static std::vector<json> exchange(Process& process, const json& request) {
    process.write_line(request.dump());
    return until_answer(process, request["id"]);
  }

  // The last line read: the answer, or (when the child ended without one, already a
  // failure) whatever came last, null when nothing did.
  static json last(const std::vector<json>& lines) { return lines.empty() ? json() : lines.back(); }

  static json answer(Process& process, const json& request) {
    return last(exchange(process, request));
  }

  // Starts the sign-in and follows its link back, as the browser and the system would.
  static void sign_in(Process& session) {
    // The login answer follows an "open" event whose target is the sign-in page; that page's
    // return parameter is where the browser would be sent back.
    const std::vector<json> started = exchange(session, {{"id", "login"}, {"action", "login"}});
    ASSERT_EQ(last(started), json({{"id", "login"}, {"result", {{"ok", true}}}}));
    std::optional<std::string> page;
    for (const json& line : started) {
      if (line.value("event", "") == "open") page = line["target"];
    }
    ASSERT_TRUE(page);
    // Only the query after the first '?' is decoded, and .at throws when the return parameter is
    // absent.
    const std::string link = form_decode(page->substr(page->find('?') + 1)).at("return");
    ASSERT_TRUE(link.starts_with(kSignInLink)) << link;

    // Opening the return link with a token appended completes the sign-in; the test below checks
    // that the service received "one-time" in its exchange.
    const std::vector<json> done =
        exchange(session, {{"id", "link"}, {"open_url", link + "&token=one-time"}});
    EXPECT_EQ(last(done), json({{"done", true}, {"id", "link"}}));
    // Among the lines up to the answer there must also be a vault-changed event.
    EXPECT_NE(std::find(done.begin(), done.end(), json({{"event", "vault-changed"}})), done.end());
  }

  [[nodiscard]] std::optional<std::string> meta(std::string_view key) const {
    sqlite3* db = nullptr;
    std::optional<std::string> value;
    // Opened read-only, so checking never writes; nullopt comes back when the database cannot be
    // opened or has no row for `key`.
    if (sqlite3_open_v2((root_ / "data" / "vault.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key=?", -1, &statement, nullptr);
      sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(statement) == SQLITE_ROW) {
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      }
      sqlite3_finalize(statement);
    }
    // Called even when opening failed, since SQLite can hand back a handle in that case too;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return value;
  }

  fs::path root_;
  FakeService service_;
};

TEST_F(CliAccount, SignInSyncAndSignOutThroughASession) {
  Process session = start();
  sign_in(session);
  const std::vector<Seen> exchanges = service_.requests("POST /api/auth/client-exchange");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].body, R"({"token":"one-time"})");

  const json saved =
      answer(session, {{"id", 1}, {"action", "save"}, {"payload", new_prompt("周报", "总结")}});
  ASSERT_TRUE(saved.contains("result")) << saved.dump();
  // The saved prompt already belongs to the signed-in account.
  EXPECT_EQ(saved["result"]["owner"], "acc-9");

  const json synced = answer(session, {{"id", 2}, {"action", "sync"}});
  ASSERT_TRUE(synced.contains("result")) << synced.dump();
  EXPECT_EQ(synced["result"]["status"], "synced");
  ASSERT_EQ(synced["result"]["entries"].size(), 1u);
  // A null operation id means the change is no longer waiting for the service; in the libcurl test
  // a pending change keeps its id.
  EXPECT_TRUE(synced["result"]["entries"][0]["operation_id"].is_null());
  const std::vector<Seen> pushes = service_.requests("POST /api/prompts/sync");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].authorization, "Bearer tok-e2e");
  EXPECT_EQ(json::parse(pushes[0].body)["changes"][0]["title"], "周报");
  EXPECT_EQ(service_.requests("GET /api/prompts/sync").size(), 1u);
  // With no secret store to answer, the token stays in the owner-only database.
  EXPECT_EQ(meta("session"), "tok-e2e");

  // With clear set, sign-out also empties the local library: the owner returns to guest with no
  // entries.
  const json left =
      answer(session, {{"id", 3}, {"action", "logout"}, {"payload", {{"clear", true}}}});
  ASSERT_TRUE(left.contains("result")) << left.dump();
  EXPECT_EQ(left["result"]["owner"], "guest");
  EXPECT_EQ(left["result"]["status"], "local");
  EXPECT_TRUE(left["result"]["entries"].empty());
  const std::vector<Seen> sign_outs = service_.requests("POST /api/auth/logout");
  ASSERT_EQ(sign_outs.size(), 1u);
  EXPECT_EQ(sign_outs[0].authorization, "Bearer tok-e2e");

  const auto finished = session.finish();
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.err, "");
  // Once the child has exited, the stored session is empty and the owner is guest.
  EXPECT_EQ(meta("session"), "");
  EXPECT_EQ(meta("owner"), "guest");
}

TEST_F(CliAccount, PeriodicSyncRunsAtStartAndEndsWithTheSession) {
  {
    // The first process only signs in; without --periodic-sync it never pulls, and the session it
    // stores is the one the second process uses.
    Process first = start();
    sign_in(first);
    EXPECT_EQ(first.finish().status, 0);
  }
  EXPECT_TRUE(service_.requests("GET /api/prompts/sync").empty());

  // With --periodic-sync a sync runs as soon as the session starts, using the stored token, and
  // the process still ends cleanly when the session does.
  Process session = start({"--periodic-sync"});
  ASSERT_TRUE(service_.wait_for_requests(2));
  EXPECT_EQ(service_.requests().back().path, "/api/prompts/sync");
  EXPECT_EQ(service_.requests().back().authorization, "Bearer tok-e2e");
  const auto finished = session.finish();
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.err, "");
}

struct WithoutCurl {
  const char* locale;
  const char* words;
};
// The exact error expected for each interface language when the library named by
// LANJIAN_CURL_LIBRARY cannot be loaded.
constexpr WithoutCurl kWithoutCurl[] = {
    {"zh", "无法载入网络库 libcurl-absent.so.4，联网功能不可用；请安装它后重试"},
    {"en",
     "Cannot load the network library libcurl-absent.so.4, so nothing that needs the network "
     "works; install it and try again"},
};

// A machine without libcurl still opens the library and saves; what needs the network says
// which library is missing, in the reader's language, and leaves the library as it was.
TEST_F(CliAccount, WithoutLibcurlTheNetworkCallsSaySoAndWriteNothing) {
#ifndef LANJIAN_TEST_HOOKS
  // The variable that points the loader elsewhere only has effect in builds with the test hooks.
  GTEST_SKIP() << "points the loader elsewhere: needs a build with LANJIAN_TEST_HOOKS";
#endif
  {
    Process first = start();
    sign_in(first);
    EXPECT_EQ(first.finish().status, 0);
  }
  const std::size_t requests = service_.requests().size();
  // The request count and sign-in state from before, used afterwards to show that nothing changed.
  const auto signed_in_state = meta("login-state");

  Process session = start({}, {"LANJIAN_CURL_LIBRARY=libcurl-absent.so.4"});
  const json saved = answer(
      session, {{"id", "save"}, {"action", "save"}, {"payload", new_prompt("离线", "正文")}});
  ASSERT_TRUE(saved.contains("result")) << saved.dump();
  const json entries = saved["result"]["entries"];
  ASSERT_EQ(entries.size(), 1u);
  // Saving still works without the network; the non-null operation id marks the change as still to
  // be pushed.
  ASSERT_FALSE(entries[0]["operation_id"].is_null());

  for (const WithoutCurl& c : kWithoutCurl) {
    SCOPED_TRACE(c.locale);
    // The locale is switched through the settings action with the other fields held fixed, and the
    // errors below must follow it.
    const json settings = {{"tray", true},     {"update_mode", "download"}, {"backup", true},
                           {"backup_dir", ""}, {"theme", "system"},         {"locale", c.locale}};
    ASSERT_TRUE(answer(session, {{"id", "settings"}, {"action", "settings"}, {"payload", settings}})
                    .contains("result"));
    EXPECT_EQ(answer(session, {{"id", "sync"}, {"action", "sync"}}),
              json({{"error", c.words}, {"id", "sync"}}));
    EXPECT_EQ(answer(session, {{"id", "login"}, {"action", "login"}}),
              json({{"error", c.words}, {"id", "login"}}));
  }
  // The snapshot shows the same pending entries and the same owner, so the failed calls neither
  // dropped the change nor signed out.
  const json after = answer(session, {{"id", "after"}, {"action", "snapshot"}});
  ASSERT_TRUE(after.contains("result")) << after.dump();
  EXPECT_EQ(after["result"]["entries"], entries) << "the change still waits for the service";
  EXPECT_EQ(after["result"]["owner"], "acc-9");
  const auto finished = session.finish();
  EXPECT_EQ(finished.status, 0);

  EXPECT_EQ(service_.requests().size(), requests) << "nothing was sent";
  EXPECT_EQ(meta("login-state"), signed_in_state) << "no sign-in was left waiting";
  EXPECT_EQ(meta("session"), "tok-e2e");
}

// With a Secret Service on the session bus (a private bus and keyring for this test), the
// token lives there and nowhere in the data directory. Machines without GNOME Keyring skip.
TEST_F(CliAccount, WithASecretServiceTheTokenStaysOutOfTheDataDirectory) {
  // Both programs are looked for at fixed paths, and the test is skipped when either is missing.
  const fs::path run_session = "/usr/bin/dbus-run-session";
  const fs::path keyring = "/usr/bin/gnome-keyring-daemon";
  if (!fs::exists(run_session) || !fs::exists(keyring)) {
    GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
  }
  const fs::path home = root_ / "home";
  fs::create_directories(home);
  // The shell unlocks a fresh keyring with only the secrets component, then execs the CLI: "$0" is
  // the CLI path passed after the command, and "$@" holds the rest of its arguments.
  const std::string command =
      "echo -n test | " + keyring.string() +
      " --unlock --components=secrets >/dev/null 2>&1 && exec \"$0\" \"$@\"";
  // dbus-run-session gives the shell and everything it runs a private session bus, while HOME and
  // the XDG paths keep the keyring inside the test's root.
  Process session(run_session.string(),
                  {"--", "/bin/sh", "-c", command, LANJIAN_CLI_PATH, "--data-dir",
                   (root_ / "data").string(), "--service", service_.url(), "session"},
                  {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "share").string(),
                   "XDG_RUNTIME_DIR=" + home.string()});
  sign_in(session);
  const json synced = answer(session, {{"id", 1}, {"action", "sync"}});
  EXPECT_EQ(synced["result"]["status"], "synced") << synced.dump();
  EXPECT_EQ(service_.requests("GET /api/prompts/sync").at(0).authorization, "Bearer tok-e2e");
  EXPECT_EQ(session.finish().status, 0);

  // The database holds only a marker saying the session lives in the secret store.
  EXPECT_EQ(meta("session"), ";secret-store");
  // Every regular file under the data directory, not just the database, is searched for the token.
  for (const auto& file : fs::recursive_directory_iterator(root_ / "data")) {
    if (!file.is_regular_file()) continue;
    const std::string bytes = read_file(file.path());
    EXPECT_EQ(bytes.find("tok-e2e"), std::string::npos) << file.path();
  }
}

}  // namespace
}  // namespace lanjian::testing
