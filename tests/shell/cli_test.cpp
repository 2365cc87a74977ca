// lanjian-cli driven from outside, as a user's script drives it: real processes, a real
// data directory, every output line read back with an independent JSON parser.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "bundle_config.h"
#include "shell/cli_fixture.h"
#include "shell/process.h"
#include "support/temp_dir.h"

namespace lanjian {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing_support::Cli;
using testing_support::new_prompt;
using testing_support::parse_line;
using testing_support::Process;

// The exact standard-error text expected when a database reports a schema newer than this build
// reads. The test below compares it in full.
constexpr const char* kNewerSchema =
    "此版本不能读取新版数据库。请安装较新版本；备份文件仍可用文本编辑器查看。";

TEST_F(Cli, ASessionSavesAndShowsAPromptWithItsEvents) {
  Process session = start_session();
  // The first line a session writes is the tray event. It is visible here because a fresh data
  // directory has no settings that hide it.
  const auto startup = session.read_line();
  ASSERT_TRUE(startup);
  EXPECT_EQ(*startup, R"({"event":"tray","visible":true})");

  session.write_line(
      json{{"id", 1}, {"action", "save"}, {"payload", new_prompt("周报", "总结")}}.dump());
  const auto saved = until_answer(session, 1);
  // A save announces vault-changed before its own answer, so the answer is the second of exactly
  // two lines.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0], json({{"event", "vault-changed"}}));
  ASSERT_TRUE(saved[1].contains("result")) << saved[1].dump();
  const json& after_save = saved[1]["result"];
  // The status is this text because no locale has been stored; the failing-call test below shows
  // the same default language.
  EXPECT_EQ(after_save["status"], "等待同步");
  ASSERT_EQ(after_save["entries"].size(), 1u);
  EXPECT_EQ(after_save["entries"][0]["title"], "周报");

  session.write_line(R"({"id":"snap","action":"snapshot"})");
  const auto snapshot = until_answer(session, "snap");
  ASSERT_EQ(snapshot.size(), 1u) << "a snapshot announces no change";
  // The snapshot returns exactly the entries the save returned, since nothing changed in between.
  EXPECT_EQ(snapshot[0]["result"]["entries"], after_save["entries"]);

  const auto finished = session.finish();
  EXPECT_EQ(finished.status, 0);
  // Every line was already read, so nothing is left on standard output at the end, and standard
  // error stayed empty.
  EXPECT_EQ(finished.out, "");
  EXPECT_EQ(finished.err, "");
}

TEST_F(Cli, OverlappingCallsAreEachAnsweredOnceWithTheirId) {
  Process session = start_session();
  ASSERT_TRUE(session.read_line());  // the tray at startup
  // Ids of every JSON kind, including null, an object and an array, must come back unchanged,
  // because the answers are matched by id alone.
  const std::vector<json> ids = {1, "two", nullptr, json{{"k", 3}}, json::array({4})};
  std::string burst;
  for (const auto& id : ids) {
    burst +=
        json{{"id", id}, {"action", "save"}, {"payload", new_prompt(id.dump(), "正文")}}.dump() +
        "\n";
  }
  // All five requests go in one write so that the calls overlap. finish is called without reading
  // any answer first.
  session.write(burst);
  const auto finished = session.finish();
  ASSERT_EQ(finished.status, 0) << finished.err;

  // A multiset is used, so an id answered twice would appear as an extra element and fail the
  // comparison.
  std::multiset<std::string> answered;
  int changes = 0;
  std::istringstream lines(finished.out);
  for (std::string line; std::getline(lines, line);) {
    const json parsed = parse_line(line);
    if (parsed.contains("event")) {
      EXPECT_EQ(parsed, json({{"event", "vault-changed"}}));
      ++changes;
      continue;
    }
    ASSERT_TRUE(parsed.contains("result")) << line;
    answered.insert(parsed["id"].dump());
  }
  std::multiset<std::string> expected;
  for (const auto& id : ids) expected.insert(id.dump());
  EXPECT_EQ(answered, expected);
  // Each save is announced once. The five events may interleave with the answers in any order.
  EXPECT_EQ(changes, static_cast<int>(ids.size()));

  // A separate process reads the store after the session ended, showing that all five saves were
  // stored.
  const auto check = run(with_data_dir({"call", "snapshot"}));
  ASSERT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(json::parse(check.out)["entries"].size(), ids.size());
}

TEST_F(Cli, BadLinesAreAnsweredAndTheSessionGoesOn) {
  Process session = start_session();
  ASSERT_TRUE(session.read_line());
  // Four bad lines: text that is not JSON, JSON that is not an object, an object with no id, and
  // an id with no action. The fifth line is a valid call.
  session.write("oops\n[1]\n{}\n{\"id\":4}\n{\"id\":5,\"action\":\"snapshot\"}\n");
  const auto lines = until_answer(session, 5);
  ASSERT_EQ(lines.size(), 5u);
  // Only the last bad line has an id to echo; the other three are answered with a null id.
  const json bad_ids[] = {nullptr, nullptr, nullptr, 4};
  for (std::size_t i = 0; i < std::size(bad_ids); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i]["id"], bad_ids[i]);
    EXPECT_TRUE(lines[i]["error"].is_string());
  }
  // The session survives the bad lines and still answers the valid call that follows them.
  EXPECT_TRUE(lines[4].contains("result"));
  EXPECT_EQ(session.finish().status, 0);
}

TEST_F(Cli, TheSessionEndsOnlyAfterTheCallsInFlightHaveAnswered) {
  Process session = start_session();
  // Neither the tray line nor any answer is read before finish, so the process must complete both
  // calls on its own before exiting.
  session.write(R"({"id":1,"action":"snapshot"})"
                "\n"
                R"({"id":2,"action":"save","payload":)" +
                new_prompt("t", "b").dump() + "}\n");
  const auto finished = session.finish();
  EXPECT_EQ(finished.status, 0);
  std::set<json> ids;
  std::istringstream lines(finished.out);
  for (std::string line; std::getline(lines, line);) {
    const json parsed = parse_line(line);
    if (parsed.contains("id")) ids.insert(parsed["id"]);
  }
  // Only answers carry an id and events are skipped, so the set must hold exactly the two call
  // ids.
  EXPECT_EQ(ids, (std::set<json>{1, 2}));
}

TEST_F(Cli, StartupShowsTheTrayAsTheSettingsSay) {
  {
    Process session = start_session();
    EXPECT_EQ(session.read_line(), R"({"event":"tray","visible":true})");
    const json settings = {{"tray", false},       {"update_mode", "manual"}, {"backup", false},
                           {"backup_dir", ""},    {"theme", "dark"},         {"locale", "en"},
                           {"after_pick", "copy"}};
    const auto answer = call(session, 1, "settings", settings);
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    // The answer echoes the stored settings field for field, including after_pick.
    EXPECT_EQ(answer["result"]["settings"], settings);
    EXPECT_EQ(session.finish().status, 0);
  }
  // A new session on the same data directory reads the stored tray flag and reports it as its
  // first line.
  Process again = start_session();
  EXPECT_EQ(again.read_line(), R"({"event":"tray","visible":false})");
}

TEST_F(Cli, PlatformRequestsOfTheCoreBecomeEvents) {
  // The service URL, including its path, is the base of the link that downloads opens, with
  // /download/ appended.
  Process session = start_session({"--service", "http://127.0.0.1:9/svc"});
  ASSERT_TRUE(session.read_line());

  session.write_line(R"({"id":1,"action":"open-main"})");
  // Showing the main window yields three window events in a fixed order before the answer: show,
  // unminimize, focus.
  EXPECT_EQ(until_answer(session, 1),
            (std::vector<json>{
                {{"event", "window"}, {"label", "main"}, {"op", "show"}},
                {{"event", "window"}, {"label", "main"}, {"op", "unminimize"}},
                {{"event", "window"}, {"label", "main"}, {"op", "focus"}},
                {{"id", 1}, {"result", {{"ok", true}}}},
            }));

  session.write_line(R"({"id":2,"action":"downloads"})");
  EXPECT_EQ(until_answer(session, 2),
            (std::vector<json>{
                {{"event", "open"}, {"target", "http://127.0.0.1:9/svc/download/"}},
                {{"id", 2}, {"result", {{"ok", true}}}},
            }));
  EXPECT_EQ(session.finish().status, 0);
}

TEST_F(Cli, TheServiceDefaultsToThePackagedOne) {
  Process session = start_session();
  ASSERT_TRUE(session.read_line());
  session.write_line(R"({"id":1,"action":"downloads"})");
  const auto lines = until_answer(session, 1);
  ASSERT_EQ(lines.size(), 2u);
  // Without --service, the link is built from the packaged bundle::kServiceUrl.
  EXPECT_EQ(lines[0]["target"], std::string(bundle::kServiceUrl) + "/download/");
}

TEST_F(Cli, DialogAnswersAreQueuedBeforeTheCallThatShowsThem) {
  Process session = start_session();
  ASSERT_TRUE(session.read_line());
  const std::string chosen = (root_ / "备份").string();
  // The dialog answer is queued first and acknowledged with done. The next folder dialog takes it
  // instead of waiting for a person.
  session.write_line(json{{"id", 1}, {"dialog", chosen}}.dump());
  session.write_line(R"({"id":2,"action":"choose-backup"})");
  auto lines = until_answer(session, 2);
  ASSERT_EQ(lines.size(), 3u);
  // Three lines arrive: the queue acknowledgment, the dialog event the call would show, and the
  // answer carrying the chosen folder.
  EXPECT_EQ(lines[0], json({{"done", true}, {"id", 1}}));
  EXPECT_EQ(lines[1], json({{"event", "dialog"}, {"kind", "folder"}, {"title", "选择备份目录"}}));
  EXPECT_EQ(lines[2]["result"]["backup_dir"], chosen);

  // A cancelled dialog, queued or not, keeps the folder.
  session.write_line(R"({"id":3,"dialog":null})");
  session.write_line(R"({"id":4,"action":"choose-backup"})");
  lines = until_answer(session, 4);
  EXPECT_EQ(lines.back()["result"]["backup_dir"], chosen);
  // With the queue now empty, the dialog also counts as cancelled, and the stored folder stays.
  EXPECT_EQ(call(session, 5, "choose-backup")["result"]["backup_dir"], chosen);
  EXPECT_EQ(session.finish().status, 0);
}

TEST_F(Cli, ExportSavesWhereTheQueuedDialogAnswerSays) {
  Process session = start_session();
  ASSERT_TRUE(session.read_line());
  ASSERT_TRUE(call(session, 1, "save", new_prompt("导出", "内容")).contains("result"));
  // 0 is an ordinary id. With no queued answer, the save dialog is cancelled and no file is
  // written.
  const auto cancelled = call(session, 0, "export", {{"format", "txt"}});
  EXPECT_EQ(cancelled["result"], json({{"saved", false}})) << "nothing queued: cancelled";

  const fs::path target = root_ / "out.txt";
  session.write_line(json{{"id", 2}, {"dialog", target.string()}}.dump());
  const auto answer = call(session, 3, "export", {{"format", "txt"}});
  EXPECT_EQ(answer["result"], json({{"saved", true}}));
  const std::string text = read_file(target);
  EXPECT_NE(text.find("内容"), std::string::npos) << text;
  EXPECT_EQ(session.finish().status, 0);
}

TEST_F(Cli, CallPrintsTheResultAloneAndKeepsWhatItStored) {
  // The payload is passed as a single argument: the dumped JSON text of a new prompt.
  const auto saved = run(with_data_dir({"call", "save", new_prompt("一次", "调用").dump()}));
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.err, "");
  ASSERT_FALSE(saved.out.empty());
  EXPECT_EQ(saved.out.find('\n'), saved.out.size() - 1) << "one line, no events";
  EXPECT_EQ(parse_line(saved.out.substr(0, saved.out.size() - 1))["entries"].size(), 1u);

  // A second process, with --periodic-sync among its options, reads back what the first process
  // stored.
  const auto snapshot = run(with_data_dir({"--periodic-sync", "call", "snapshot"}));
  ASSERT_EQ(snapshot.status, 0) << snapshot.err;
  const json result = json::parse(snapshot.out);
  ASSERT_EQ(result["entries"].size(), 1u);
  EXPECT_EQ(result["entries"][0]["body"], "调用");
}

TEST_F(Cli, ACallThatFailsPrintsItsMessageAndExitsOne) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // An action name in the wrong case, a missing id and a numeric id each exit with 1, and the
  // message alone appears on standard error.
  const Case cases[] = {
      {{"call", "Save"}, "未知操作"},
      {{"call", "delete"}, "缺少条目 ID"},
      {{"call", "delete", R"({"id":5})"}, "缺少条目 ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const auto finished = run(with_data_dir(c.args));
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(finished.err, std::string(c.message) + "\n");
  }
}

TEST_F(Cli, InvocationErrorsPrintTheUsageAndExitTwoWithoutOpeningTheStore) {
  // Each word list is an invocation error: no words, an unknown option, an option without its
  // value, an unknown command, call without an action, an unreadable payload, and extra words
  // after session.
  const std::vector<std::string> cases[] = {
      {},       {"--verbose", "session"},      {"--data-dir"},     {"serve"},
      {"call"}, {"call", "save", "{not json"}, {"session", "now"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& word : args) joined += word + " ";
    SCOPED_TRACE(joined);
    // Had the program gone on to start, its default store would be under data_dir_.
    const auto finished = run(args, {"XDG_DATA_HOME=" + data_dir_.string()});
    EXPECT_EQ(finished.status, 2);
    EXPECT_EQ(finished.out, "");
    EXPECT_NE(finished.err.find("usage: lanjian-cli"), std::string::npos) << finished.err;
    // The data directory was never created, which shows the arguments were rejected before any
    // store was opened.
    EXPECT_FALSE(fs::exists(data_dir_));
  }
}

TEST_F(Cli, WithoutADataDirectoryTheDesktopsOwnIsUsed) {
  const auto finished =
      run({"call", "snapshot"}, {"XDG_DATA_HOME=" + root_.string(), "HOME=" + root_.string()});
  ASSERT_EQ(finished.status, 0) << finished.err;
  // With no --data-dir, the store is placed in a folder named by bundle::kIdentifier under
  // XDG_DATA_HOME.
  const fs::path own = root_ / bundle::kIdentifier;
  EXPECT_TRUE(fs::exists(own / "vault.sqlite3"));
  // The default backup folder is backups inside that same data folder.
  EXPECT_EQ(json::parse(finished.out)["backup_dir"], (own / "backups").string());
}

TEST_F(Cli, ADatabaseOfANewerVersionStopsTheStartUntouched) {
  fs::create_directories(data_dir_);
  const fs::path database = data_dir_ / "vault.sqlite3";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  // Written in the journal mode this version uses, as a newer release of it would leave it.
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL; CREATE TABLE future(x TEXT); "
                         "INSERT INTO future VALUES('kept'); PRAGMA user_version=99",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::string before = read_file(database);
  ASSERT_FALSE(before.empty());

  for (const auto& command :
       {std::vector<std::string>{"call", "snapshot"}, std::vector<std::string>{"session"}}) {
    SCOPED_TRACE(command[0]);
    const auto finished = run(with_data_dir(command));
    EXPECT_NE(finished.status, 0);
    EXPECT_EQ(finished.err, std::string(kNewerSchema) + "\n");
    EXPECT_EQ(finished.out, "");
    // The whole file is compared, so any write to it, even one that keeps the same rows, fails the
    // test.
    EXPECT_TRUE(read_file(database) == before) << "the database file changed";
    // No copy before migration is made, because no migration starts.
    EXPECT_FALSE(fs::exists(data_dir_ / "vault-before-migration.sqlite3"));
  }
}

TEST_F(Cli, ADataDirectoryThatCannotBeOpenedStopsTheStart) {
  std::ofstream(root_ / "file") << "not a directory";
  // The data directory path names a regular file, so the store cannot be opened under it.
  const auto finished = run({"--data-dir", (root_ / "file").string(), "call", "snapshot"});
  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(finished.out, "");
  EXPECT_FALSE(finished.err.empty());
  // This is a runtime failure with exit status 1, not an invocation error, so no usage text is
  // printed.
  EXPECT_EQ(finished.err.find("usage"), std::string::npos) << finished.err;
  // The file given as the data directory is left exactly as it was.
  EXPECT_EQ(read_file(root_ / "file"), "not a directory");
}

}  // namespace
}  // namespace lanjian
