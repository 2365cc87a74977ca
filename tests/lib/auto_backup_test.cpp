// The automatic backup written after the answer: a burst of changes makes one backup; what
// waits is written when the state goes (the process ends) and before an update; the folder
// is named by the day the content was seen; a failure reaches the next snapshot and the
// windows.

#include "lib/auto_backup.h"
#include "failure_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"

namespace lanjian::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// Longer than any test: only a flush, or the end of the state, writes.
constexpr std::chrono::milliseconds kNever = std::chrono::hours(1);
constexpr std::chrono::milliseconds kSoon{20};
constexpr auto kPatience = std::chrono::seconds(20);

class AutoBackupTest : public ::testing::Test {
 protected:
  void start(std::chrono::milliseconds delay) {
    core.emplace(std::make_unique<NoNetwork>(), std::string(kServiceUrl), nullptr, delay);
  }

  [[nodiscard]] fs::path guest_backups() const {
    return core->dir.path() / "data" / "backups" / "guest";
  }

  [[nodiscard]] std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    if (!fs::exists(guest_backups())) return names;
    for (const auto& entry : fs::directory_iterator(guest_backups())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The titles in a backup's restore file.
  [[nodiscard]] std::vector<std::string> titles_in(const std::string& folder) const {
    const json file = json::parse(read_file(guest_backups() / folder / "restore.json"));
    std::vector<std::string> titles;
    for (const json& prompt : file.at("prompts")) titles.push_back(prompt.at("title"));
    return titles;
  }

  void save(const std::string& title) {
    const Result<std::string> answer = core->call("save", new_prompt_payload(title));
    ASSERT_TRUE(answer) << answer.error();
  }

  std::optional<TestApp> core;
};

TEST_F(AutoBackupTest, ABurstOfSavesWritesOneBackupAndLosesNoneAtExit) {
  start(kNever);
  std::vector<std::string> titles;
  for (int i = 0; i < 20; ++i) {
    titles.push_back("prompt " + std::to_string(i));
    save(titles.back());
  }
  // Nothing is written while the changes come.
  EXPECT_TRUE(folder_names().empty());

  const fs::path data = core->dir.path() / "data";
  core->app.reset();
  core->state.reset();  // what the end of the process does

  ASSERT_THAT(folder_names(), ElementsAre("2026-03-01"));
  EXPECT_THAT(titles_in("2026-03-01"), UnorderedElementsAreArray(titles));
  // Remembered: the content is found as last backed up.
  auto reopened = Store::open(data, core->clock.clock());
  ASSERT_TRUE(reopened) << reopened.error();
  const auto plan = reopened->plan_backup(kGuest, BackupKind::automatic);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->unchanged);
}

TEST_F(AutoBackupTest, TheBackupFollowsTheAnswerByItself) {
  start(kSoon);
  save("first");
  const auto written = [&] {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(guest_backups() / "2026-03-01" / "restore.json")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  ASSERT_TRUE(written());
  EXPECT_THAT(titles_in("2026-03-01"), ElementsAre("first"));
  EXPECT_EQ(core->snapshot_json().at("warning"), "");
}

// A change late in the day, backed up after midnight, is the day's last state: it goes into
// that day's folder, and the next day's change into the next day's.
TEST_F(AutoBackupTest, TheDaysFolderHoldsTheLibraryAfterTheDaysLastChange) {
  start(kNever);
  core->clock.now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} +
                    std::chrono::hours{23} + std::chrono::minutes{59} + std::chrono::seconds{59};
  save("late");
  core->clock.now += std::chrono::seconds(5);
  core->state->auto_backup.flush();
  ASSERT_THAT(folder_names(), ElementsAre("2026-03-01"));
  const json file = json::parse(read_file(guest_backups() / "2026-03-01" / "restore.json"));
  EXPECT_EQ(file.at("created_at"), "2026-03-02T00:00:04.000Z");

  save("next day");
  core->state->auto_backup.flush();
  ASSERT_THAT(folder_names(), ElementsAre("2026-03-01", "2026-03-02"));
  EXPECT_THAT(titles_in("2026-03-01"), ElementsAre("late"));
  EXPECT_THAT(titles_in("2026-03-02"), UnorderedElementsAreArray({"late", "next day"}));
}

TEST_F(AutoBackupTest, BeforeUpdateWritesWhatWaitsFirst) {
  start(kNever);
  save("pending backup");
  const Result<std::string> prepared = core->call("before-update");
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(*prepared, R"({"ok":true})");
  const std::vector<std::string> names = folder_names();
  ASSERT_EQ(names.size(), 2u);  // the day's, then the update's own
  EXPECT_EQ(names[0], "2026-03-01");
  EXPECT_THAT(titles_in(names[0]), ElementsAre("pending backup"));
}

// Written after the answer, a failure shows in the next snapshot, and the windows are told
// at once when it appears and when it goes.
TEST_F(AutoBackupTest, AFailureReachesTheNextSnapshotAndTheWindows) {
  start(kSoon);
  std::mutex mutex;
  std::condition_variable told;
  int changes = 0;
  core->state->auto_backup.on_warning_changed([&] {
    std::lock_guard lock(mutex);
    ++changes;
    told.notify_all();
  });
  const auto wait_for_change = [&](int count) {
    std::unique_lock lock(mutex);
    return told.wait_for(lock, kPatience, [&] { return changes >= count; });
  };
  const fs::path blocker = core->dir.path() / "a file";
  write_file(blocker, "");
  core->with_store([&](Store& store) {
    Settings settings;
    settings.backup_dir = (blocker / "backups").string();
    ASSERT_TRUE(store.change_settings(settings));
  });

  save("first");
  ASSERT_TRUE(wait_for_change(1));
  const std::string warning = core->snapshot_json().at("warning");
  EXPECT_TRUE(warning.starts_with("自动备份失败：")) << warning;
  EXPECT_TRUE(warning.ends_with("。请检查备份目录，或从设置手动备份。")) << warning;

  // A folder that works: the next snapshot asks again, and the warning goes.
  core->with_store([&](Store& store) { ASSERT_TRUE(store.change_settings(Settings{})); });
  EXPECT_EQ(core->snapshot_json().at("entries").size(), 1u);
  ASSERT_TRUE(wait_for_change(2));
  EXPECT_EQ(core->snapshot_json().at("warning"), "");
  EXPECT_THAT(titles_in("2026-03-01"), ElementsAre("first"));
}

}  // namespace
}  // namespace lanjian::testing
