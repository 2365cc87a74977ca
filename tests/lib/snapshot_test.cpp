#include "lib/snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "support/store_connection.h"

namespace lanjian::testing {
namespace {

using ::testing::ElementsAre;

// Every object, at every depth, has its keys in ascending byte order.
void expect_sorted_keys(const nlohmann::ordered_json& value, const std::string& where) {
  if (value.is_object()) {
    std::string previous;
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) {
        EXPECT_LT(previous, key) << "in " << where;
      }
      previous = key;
      first = false;
      expect_sorted_keys(member, where + "." + key);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      expect_sorted_keys(value[i], where + "[" + std::to_string(i) + "]");
    }
  }
}

class SnapshotTest : public AppFixture {};

TEST_F(SnapshotTest, GuestLibraryIsCompactSortedAndCounted) {
  const std::string kept = add_prompt("guest", "kept");
  const std::string trashed = add_prompt("guest", "trashed");
  const std::string purged = add_prompt("guest", "purged");
  apply("guest", trashed, EntryAction::trash);
  apply("guest", purged, EntryAction::purge);
  with_store([](Store& store) {
    ASSERT_TRUE(store.set_meta(
        "user", R"({"z":1,"email":"a@b.c","nested":{"y":[{"b":1,"a":2}],"x":null}})"));
  });

  const Result<std::string> text = snapshot(*state);
  ASSERT_TRUE(text) << text.error();
  const auto parsed = nlohmann::ordered_json::parse(*text);
  // Compact and in the writer's own order: nlohmann writes the same text back.
  EXPECT_EQ(parsed.dump(), *text);
  expect_sorted_keys(parsed, "snapshot");

  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("backup_dir", "entries", "guest_count", "order", "owner", "pinned",
                                "settings", "status", "ticket", "tray_hosted", "update_supported",
                                "usage", "user", "warning"));
  EXPECT_EQ(parsed["order"], "used");
  EXPECT_EQ(parsed["pinned"], nlohmann::ordered_json::array());
  EXPECT_EQ(parsed["usage"], nlohmann::ordered_json::object());
  EXPECT_EQ(parsed["owner"], "guest");
  EXPECT_EQ(parsed["status"], "local");
  EXPECT_EQ(parsed["tray_hosted"], true);
  EXPECT_EQ(parsed["update_supported"], true);
  EXPECT_EQ(parsed["warning"], "");
  EXPECT_EQ(parsed["backup_dir"], (dir.path() / "data" / "backups").string());
  EXPECT_EQ(parsed["user"]["email"], "a@b.c");
  EXPECT_EQ(parsed["settings"], nlohmann::ordered_json::parse(
                                    R"({"backup":true,"backup_dir":"","locale":"zh",)"
                                    R"("theme":"system","tray":true,"update_mode":"download"})"));

  // Library, trash and tombstone alike, in id order; the tombstone is not counted.
  ASSERT_EQ(parsed["entries"].size(), 3u);
  std::vector<std::string> ids;
  for (const auto& entry : parsed["entries"]) {
    ids.push_back(entry["id"]);
    EXPECT_EQ(entry.size(), 13u);
    EXPECT_TRUE(entry["operation_id"].is_string());
    EXPECT_EQ(entry["base_revision"], 0);
  }
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre(kept, trashed, purged));
  EXPECT_EQ(parsed["guest_count"], 2);
}

TEST_F(SnapshotTest, SignedInOwnerSeesOwnEntriesAndCountsGuestOnes) {
  add_prompt("guest", "one");
  add_prompt("guest", "two");
  apply("guest", add_prompt("guest", "three"), EntryAction::purge);
  const std::string mine = add_prompt("account-7", "mine");
  with_store([](Store& store) { ASSERT_TRUE(store.set_meta("owner", "account-7")); });

  const nlohmann::json snap = snapshot_json();
  EXPECT_EQ(snap["owner"], "account-7");
  ASSERT_EQ(snap["entries"].size(), 1u);
  EXPECT_EQ(snap["entries"][0]["id"], mine);
  EXPECT_EQ(snap["guest_count"], 2);
}

TEST_F(SnapshotTest, UserRecordIsNullUnlessValidJson) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    nlohmann::json expected;
  };
  const Case cases[] = {
      {"absent", std::nullopt, nullptr},
      {"signed out", "null", nullptr},
      {"invalid", R"({"email":)", nullptr},
      {"not JSON at all", "abc", nullptr},
      {"record", R"({"email":"x@y.z","id":3})", {{"email", "x@y.z"}, {"id", 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_store([&](Store& store) {
      if (c.stored) {
        ASSERT_TRUE(store.set_meta("user", *c.stored));
      } else {
        ASSERT_TRUE(execute(StoreConnection::of(store), "DELETE FROM meta WHERE key='user'"));
      }
    });
    EXPECT_EQ(snapshot_json()["user"], c.expected);
  }
}

TEST_F(SnapshotTest, BackupDirIsTheSettingWhenSet) {
  with_store([](Store& store) {
    Settings settings;
    settings.backup_dir = "/somewhere/else";
    ASSERT_TRUE(store.change_settings(settings));
  });
  EXPECT_EQ(snapshot_json()["backup_dir"], "/somewhere/else");
}

TEST_F(SnapshotTest, ThirtyDaysInTheTrashMakeATombstone) {
  const std::string id = add_prompt("guest", "old");
  apply("guest", id, EntryAction::trash);
  clock.now += std::chrono::days{30};

  const nlohmann::json entry = snapshot_json()["entries"][0];
  EXPECT_TRUE(entry["purged_at"].is_string());
  EXPECT_EQ(entry["title"], "");
  EXPECT_EQ(snapshot_json()["guest_count"], 0);
}

// Another process (the command-line front end, a second copy) writes through a connection of
// its own: the next snapshot shows its change and backs it up.
TEST_F(SnapshotTest, AChangeFromAnotherProcessIsShownAndBackedUp) {
  add_prompt("guest", "mine");
  ASSERT_EQ(snapshot_json()["entries"].size(), 1u);
  auto other = Store::open(dir.path() / "data", clock.clock());
  ASSERT_TRUE(other) << other.error();
  Prompt theirs;
  theirs.title = "theirs";
  theirs.body = "written elsewhere";
  ASSERT_TRUE(other->save(kGuest, theirs));

  const nlohmann::json snap = snapshot_json();
  std::vector<std::string> titles;
  for (const auto& entry : snap["entries"]) titles.push_back(entry["title"]);
  EXPECT_THAT(titles, ::testing::UnorderedElementsAre("mine", "theirs"));
  EXPECT_EQ(snap["guest_count"], 2);
  EXPECT_EQ(snap["warning"], "");
  state->auto_backup.flush();
  const std::string backup =
      read_file(dir.path() / "data" / "backups" / "guest" / "2026-03-01" / "prompts.md");
  EXPECT_NE(backup.find("theirs"), std::string::npos);
}

TEST_F(SnapshotTest, BrokenMutexesEndTheSnapshotWithTheirMessage) {
  {
    state->status.mark_broken();
    const Result<std::string> text = snapshot(*state);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "poisoned lock: another task failed inside");
  }
  {
    state->store.mark_broken();
    const Result<std::string> text = snapshot(*state);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "数据库暂不可用，请重新启动应用");
  }
}

}  // namespace
}  // namespace lanjian::testing
