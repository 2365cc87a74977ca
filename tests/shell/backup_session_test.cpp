// The backup, export, restore and update actions driven once through lanjian-cli's session,
// with the dialog queue answering the native dialogs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <csignal>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/cli_fixture.h"
#include "support/temp_dir.h"

namespace lanjian {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Cli;
using testing_support::new_prompt;
using testing_support::Process;

std::uint64_t kernel_major() {
  utsname system{};
  EXPECT_EQ(uname(&system), 0);
  return std::stoull(system.release);
}

// The day's folder under the backup root, named by the date alone; empty when none.
fs::path day_folder(const fs::path& owner_folder) {
  if (!fs::exists(owner_folder)) return {};
  for (const auto& folder : fs::directory_iterator(owner_folder)) {
    if (folder.path().filename().string().size() == 10) return folder.path();
  }
  return {};
}

std::vector<std::string> titles_in(const fs::path& folder) {
  std::vector<std::string> titles;
  const json file = json::parse(testing::read_file(folder / "restore.json"));
  for (const json& prompt : file.at("prompts")) titles.push_back(prompt.at("title"));
  return titles;
}

class BackupSession : public Cli {
 protected:
  // Sends one call and returns every line up to its answer, which comes last.
  std::vector<json> lines_of(Process& session, int id, std::string_view action,
                             const json& payload = nullptr) {
    json request = {{"id", id}, {"action", action}};
    if (!payload.is_null()) request["payload"] = payload;
    session.write_line(request.dump());
    return until_answer(session, id);
  }

  json result_of(Process& session, int id, std::string_view action, const json& payload = nullptr) {
    const auto lines = lines_of(session, id, action, payload);
    EXPECT_EQ(lines.size(), 1u) << action << " announced something: " << lines.front().dump();
    EXPECT_TRUE(lines.back().contains("result")) << lines.back().dump();
    return lines.back().value("result", json());
  }

  void queue_dialog(Process& session, int id, const json& answer) {
    session.write_line(json{{"id", id}, {"dialog", answer}}.dump());
    EXPECT_EQ(until_answer(session, id).back(), json({{"done", true}, {"id", id}}));
  }
};

TEST_F(BackupSession, EveryActionAnswersThroughTheSession) {
  Process session = start_session();
  ASSERT_TRUE(session.read_line());  // the tray
  const auto saved = lines_of(session, 1, "save", new_prompt("周报", "每周总结"));
  ASSERT_TRUE(saved.back().contains("result")) << saved.back().dump();
  EXPECT_EQ(saved.back()["result"]["warning"], "");
  const fs::path root = data_dir_ / "backups";

  const fs::path manual = result_of(session, 2, "backup")["path"].get<std::string>();
  EXPECT_EQ(manual.parent_path(), root / "guest");
  EXPECT_NE(testing::read_file(manual / "prompts.md").find("## 周报"), std::string::npos);

  const auto opened = lines_of(session, 3, "open-backups");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], json({{"event", "open"}, {"target", root.string()}}));
  EXPECT_EQ(opened[1]["result"], json({{"ok", true}}));

  const fs::path export_file = root_ / "导出.md";
  queue_dialog(session, 4, export_file.string());
  const auto exported = lines_of(session, 5, "export", {{"ids", json::array()}});
  ASSERT_EQ(exported.size(), 2u);
  EXPECT_EQ(exported[0]["event"], "dialog");
  EXPECT_EQ(exported[0]["kind"], "save");
  EXPECT_TRUE(exported[0]["name"].get<std::string>().starts_with("岚笺-"));
  EXPECT_EQ(exported[1]["result"], json({{"saved", true}}));
  EXPECT_EQ(testing::read_file(export_file), testing::read_file(manual / "prompts.md"));

  json file = json::parse(testing::read_file(manual / "restore.json"));
  file["prompts"][0]["body"] = "另一台设备上的总结";
  EXPECT_EQ(result_of(session, 6, "import", file), json({{"count", 1}}));
  EXPECT_EQ(result_of(session, 7, "snapshot")["entries"].size(), 2u);

  EXPECT_EQ(result_of(session, 8, "before-update"), json({{"ok", true}}));
  EXPECT_TRUE(fs::exists(data_dir_ / "vault-before-update.sqlite3"));
  // The automatic backup of the changes so far was written first, if it still waited: the
  // day's folder (named by the date alone) holds the imported prompt.
  const fs::path day = day_folder(root / "guest");
  ASSERT_FALSE(day.empty());
  EXPECT_NE(testing::read_file(day / "prompts.md").find("另一台设备上的总结"), std::string::npos);

  EXPECT_EQ(result_of(session, 9, "update-compatible", json::object()),
            json({{"compatible", true}}));
  const std::uint64_t current = kernel_major();
  EXPECT_EQ(result_of(session, 10, "update-compatible", {{"linux", current + 1}}),
            json({{"compatible", false}, {"current", current}, {"required", current + 1}}));

  // A backup folder nobody can create: the snapshot still comes, with the warning.
  std::ofstream(root_ / "file") << "";
  const fs::path unwritable = root_ / "file" / "backups";
  queue_dialog(session, 11, unwritable.string());
  const auto chosen = lines_of(session, 12, "choose-backup");
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0], json({{"event", "dialog"}, {"kind", "folder"}, {"title", "选择备份目录"}}));
  EXPECT_EQ(chosen[1]["result"]["backup_dir"], unwritable.string());
  ASSERT_TRUE(lines_of(session, 13, "save", new_prompt("新的", "内容")).back().contains("result"));
  // The backup, written after the answer, fails; the windows are told, and their next
  // snapshot shows why.
  const auto told = session.read_line(std::chrono::seconds(20));
  ASSERT_TRUE(told);
  EXPECT_EQ(json::parse(*told), json({{"event", "vault-changed"}}));
  const json warned = result_of(session, 14, "snapshot");
  const std::string warning = warned["warning"];
  EXPECT_TRUE(warning.starts_with("自动备份失败：路径中有一项不是文件夹：" + unwritable.string()))
      << warning;
  EXPECT_TRUE(warning.ends_with("。请检查备份目录，或从设置手动备份。")) << warning;
  EXPECT_EQ(warned["entries"].size(), 3u);
  EXPECT_EQ(session.finish().status, 0);
}

// The automatic backup follows the answers by a few seconds; the process writes what waits
// before it ends.
TEST_F(BackupSession, SavesRightBeforeTheEndAreBackedUpWhenTheSessionEnds) {
  Process session = start_session();
  ASSERT_TRUE(session.read_line());  // the tray
  std::vector<std::string> titles;
  for (int i = 0; i < 10; ++i) {
    titles.push_back("提示 " + std::to_string(i));
    const json answer = call(session, i, "save", new_prompt(titles.back(), "正文"));
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
  }
  EXPECT_EQ(session.finish().status, 0);

  const fs::path owner_folder = data_dir_ / "backups" / "guest";
  EXPECT_EQ(std::distance(fs::directory_iterator(owner_folder), fs::directory_iterator()), 1);
  const fs::path day = day_folder(owner_folder);
  ASSERT_FALSE(day.empty());
  EXPECT_THAT(titles_in(day), ::testing::UnorderedElementsAreArray(titles));
}

// The database is the truth and a backup its copy: a process killed before its backup was
// written loses no prompt, and the next start writes the backup of what it finds.
TEST_F(BackupSession, AKilledSessionsBackupIsWrittenByTheNextStart) {
  {
    Process session = start_session();
    ASSERT_TRUE(session.read_line());  // the tray
    const json answer = call(session, 1, "save", new_prompt("未及备份", "正文"));
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    ::kill(session.pid(), SIGKILL);
    EXPECT_EQ(session.finish().status, 128 + SIGKILL);
  }
  const auto next = run(with_data_dir({"call", "snapshot"}));
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(json::parse(next.out)["entries"].size(), 1u);
  const fs::path day = day_folder(data_dir_ / "backups" / "guest");
  ASSERT_FALSE(day.empty());
  EXPECT_THAT(titles_in(day), ::testing::ElementsAre("未及备份"));
}

}  // namespace
}  // namespace lanjian
