// Copies, pins and the list's order: recorded on this device only, so they never leave
// anything waiting for sync and never reach a backup or the service.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "account_fixture.h"
#include "failure_text.h"
#include "support/temp_dir.h"

namespace lanjian::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class UsageActions : public AppFixture {
 protected:
  // Returns the parsed answer; on a refused call it records a non-fatal failure and returns a null
  // json, so the test carries on.
  json call_json(std::string_view action, const json& payload) {
    const Result<std::string> answer = call(action, payload.dump());
    EXPECT_TRUE(answer) << answer.error();
    return answer ? json::parse(*answer) : json();
  }
  // Returns the error text; if the call wrongly succeeds it records a failure and returns an empty
  // string, which no expected message matches.
  std::string call_error(std::string_view action, const std::string& payload) {
    const Result<std::string> answer = call(action, payload);
    EXPECT_FALSE(answer);
    return answer ? std::string() : said(answer.error());
  }
  // Linear search over the snapshot's entries. The returned reference points into snapshot, which
  // must outlive it, and a missing id throws, which gtest reports as a failure.
  static const json& entry_of(const json& snapshot, const std::string& id) {
    for (const json& entry : snapshot["entries"]) {
      if (entry["id"] == id) return entry;
    }
    throw std::runtime_error("no entry " + id);
  }
};

TEST_F(UsageActions, TouchRecordsTheCopyAndTellsTheOtherWindowButChangesNoEntry) {
  const std::string id = add_prompt("guest", "Code review checklist");
  const json before = snapshot_json();

  const json first = call_json("touch", {{"id", id}});
  // Moving the fake clock on one minute gives the second touch a later last_used_at.
  clock.now += std::chrono::minutes(1);
  const json second = call_json("touch", {{"id", id}, {"values", {{"lang", "C++"}, {"b", ""}}}});

  // The first touch counts 1; the second counts 2 and also keeps the filled values.
  EXPECT_EQ(first["usage"][id], json({{"count", 1}, {"last_used_at", "2026-03-01T09:00:00.000Z"}}));
  EXPECT_EQ(second["usage"][id], json({{"count", 2},
                                       {"last_used_at", "2026-03-01T09:01:00.000Z"},
                                       {"values", {{"b", ""}, {"lang", "C++"}}}}));
  // The entry is exactly as it was: same pending mark, same stamps, `last_used_at` unset.
  EXPECT_EQ(entry_of(second, id), entry_of(before, id));
  EXPECT_TRUE(entry_of(second, id)["last_used_at"].is_null());
  // Status stays local: the touches left nothing waiting for sync.
  EXPECT_EQ(second["status"], "local");
  // Each touch announces once.
  EXPECT_THAT(shell.events, ElementsAre("vault-changed", "vault-changed"));
}

TEST_F(UsageActions, PinAndOrderAreRememberedAndAnnounced) {
  const std::string a = add_prompt("guest", "a");
  const std::string b = add_prompt("guest", "b");
  // Each pin answer carries the whole pinned list: pinning b gives [b], pinning a adds a, and
  // unpinning b leaves [a].
  EXPECT_EQ(call_json("pin", {{"id", b}, {"pinned", true}})["pinned"], json::array({b}));
  call_json("pin", {{"id", a}, {"pinned", true}});
  const json unpinned = call_json("pin", {{"id", b}, {"pinned", false}});
  EXPECT_EQ(unpinned["pinned"], json::array({a}));
  // A pin alone is no use.
  EXPECT_EQ(unpinned["usage"], json::object());

  for (const char* order : {"edited", "title", "created", "used"}) {
    SCOPED_TRACE(order);
    EXPECT_EQ(call_json("order", {{"order", order}})["order"], order);
    EXPECT_EQ(snapshot_json()["order"], order);
  }
  // Three pins and four order changes, each announced once, give 7 events.
  EXPECT_EQ(shell.events.size(), 7u);
}

TEST_F(UsageActions, BadPayloadsAreRefusedWithAMessageAndChangeNothing) {
  const std::string id = add_prompt("guest", "kept");
  const std::string gone = add_prompt("guest", "gone");
  // gone is purged so that touching it meets the store's message for a purged entry.
  apply("guest", gone, EntryAction::purge);
  call_json("order", {{"order", "title"}});
  // The library without the ticket, which numbers every snapshot.
  const auto library = [&] {
    json snapshot = snapshot_json();
    snapshot.erase("ticket");
    return snapshot;
  };
  const json before = library();
  struct Case {
    const char* action;
    std::string payload;
    const char* message;
  };
  // id must be a string, values an object of strings, pinned a boolean, and order one of the exact
  // names, so the capitalised Title is refused.
  const Case cases[] = {
      {"touch", "{}", "缺少条目 ID"},
      {"touch", R"({"id":5})", "缺少条目 ID"},
      {"touch", R"({"id":"nobody"})", "找不到条目"},
      {"touch", R"({"id":")" + gone + R"("})", "条目已永久删除"},
      {"touch", R"({"id":")" + id + R"(","values":["a"]})", "变量值无效"},
      {"touch", R"({"id":")" + id + R"(","values":{"a":1}})", "变量值无效"},
      {"pin", R"({"id":")" + id + R"("})", "缺少置顶状态"},
      {"pin", R"({"id":")" + id + R"(","pinned":"yes"})", "缺少置顶状态"},
      {"pin", R"({"pinned":true})", "缺少条目 ID"},
      {"order", "{}", "缺少排序方式"},
      {"order", R"({"order":"Title"})", "无效设置"},
  };
  for (const Case& bad : cases) {
    SCOPED_TRACE(std::string(bad.action) + " " + bad.payload);
    EXPECT_EQ(call_error(bad.action, bad.payload), bad.message);
  }
  // Nothing changed, including the order set before the refused calls.
  EXPECT_EQ(library(), before);
}

// Moving a prompt to the trash forgets its copies and its pin; restoring it starts afresh.
TEST_F(UsageActions, TrashForgetsTheUse) {
  const std::string id = add_prompt("guest", "p");
  call_json("touch", {{"id", id}});
  call_json("pin", {{"id", id}, {"pinned", true}});
  // Both the copy and the pin are recorded before the entry goes to the trash.
  call_json("delete", {{"id", id}});
  const json restored = call_json("restore", {{"id", id}});
  EXPECT_EQ(restored["usage"], json::object());
  EXPECT_EQ(restored["pinned"], json::array());
}

TEST_F(UsageActions, UseNeverReachesABackup) {
  const std::string id = add_prompt("guest", "p");
  call_json("touch", {{"id", id}, {"values", {{"who", "private-fill-value"}}}});
  const std::filesystem::path folder =
      call_json("backup", json::object())["path"].get<std::string>();
  const std::string restore_file = read_file(folder / "restore.json");
  const std::string readable = read_file(folder / "prompts.md");
  EXPECT_EQ(restore_file.find("private-fill-value"), std::string::npos);
  EXPECT_EQ(readable.find("private-fill-value"), std::string::npos);
  const json restore_document = json::parse(restore_file);
  for (const json& prompt : restore_document["prompts"]) {
    // A copy does not even mark the backed-up prompts as used.
    EXPECT_TRUE(prompt["last_used_at"].is_null());
  }
}

class UsageSync : public AccountTest {};

// After a sync has confirmed everything, copies and pins leave nothing to push, and the
// values filled in never travel in any request.
TEST_F(UsageSync, CopyingLeavesNoPendingChangeAndNothingForTheService) {
  sign_in();
  const std::string id = core.add_prompt(kAccount, "to copy");
  ASSERT_TRUE(core.call("sync"));
  // Everything is confirmed, so any later pending change could only come from the copy or the pin.
  ASSERT_EQ(pending(), 0u);
  // Requests sent so far; the second sync must add exactly one.
  const std::size_t seen = service.requests().size();

  ASSERT_TRUE(
      core.call("touch", json({{"id", id}, {"values", {{"x", "private-fill-value"}}}}).dump()));
  ASSERT_TRUE(core.call("pin", json({{"id", id}, {"pinned", true}}).dump()));
  EXPECT_EQ(pending(), 0u);
  ASSERT_TRUE(core.call("sync"));

  const std::vector<Seen> requests = service.requests();
  ASSERT_EQ(requests.size(), seen + 1);
  // The single new request is a GET: with nothing pending, the sync only fetches.
  EXPECT_EQ(requests.back().method, "GET");
  for (const Seen& request : requests) {
    // Checks every request sent, including those of the first sync.
    EXPECT_EQ(request.body.find("private-fill-value"), std::string::npos);
  }
}

}  // namespace
}  // namespace lanjian::testing
