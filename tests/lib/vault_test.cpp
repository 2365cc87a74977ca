/*
 * Tests the vault's action dispatcher, which turns an action name and a JSON payload from a window
 * into store work, shell calls or both. It answers with a snapshot JSON or {"ok":true}. Calls go
 * through the fixture's call, or through vault with a Caller whose name reaches the shell with
 * each change announcement. The tests check which actions announce and which mark the status as
 * waiting for sync. They also check that a broken store refuses every name before dispatch, and
 * that a shell failure ends a call after what was already stored. OverlappingCalls checks that
 * snapshot tickets order answers across threads.
 */
#include "lib/vault.h"
#include "failure_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_fixture.h"
#include "broken_guard.h"

namespace lanjian::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Whole messages the vault returns; the tests compare them exactly against said(error).
constexpr const char* kUnknownAction = "未知操作";
constexpr const char* kMissingId = "缺少条目 ID";
constexpr const char* kInvalidSettings = "无效设置";
constexpr const char* kStoreUnavailable = "数据库暂不可用，请重新启动应用";

class VaultTest : public AppFixture {
 protected:
  // Reads the settings meta value from the store; nullopt means no settings were ever stored.
  std::optional<std::string> stored_settings() {
    return with_store([](Store& store) { return store.meta("settings").value(); });
  }
};

TEST_F(VaultTest, NamesAreComparedByteForByte) {
  // Case, surrounding spaces, an empty name, a trailing newline and an underscore in place of a
  // hyphen each make a different name, and all of them are unknown.
  for (const char* name :
       {"Save", "save ", " snapshot", "SNAPSHOT", "", "delete\n", "open_main", "nothing-like-it"}) {
    SCOPED_TRACE(name);
    const Result<std::string> answer = call(name, R"({"id":"x"})");
    ASSERT_FALSE(answer);
    EXPECT_EQ(said(answer.error()), kUnknownAction);
  }
  // An unknown action announces nothing.
  EXPECT_THAT(shell.events, IsEmpty());
}

TEST_F(VaultTest, EntryActionsNeedATextIdAndExpireTheTrashFirst) {
  struct Case {
    const char* action;
    std::optional<std::string> payload;
  };
  // No payload, a numeric or null id, the key spelled ID, an array and a bare string all lack a
  // text id.
  const Case cases[] = {
      {"delete", std::nullopt},     {"delete", R"({"id":5})"}, {"purge", R"({"id":null})"},
      {"restore", R"({"ID":"x"})"}, {"resolve", R"(["id"])"},  {"delete", R"("id")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.payload.value_or("(none)"));
    // Each case puts a fresh prompt in the trash and moves the clock 30 days on, so its expiry is
    // due before the call.
    const std::string id = add_prompt("guest", "old");
    apply("guest", id, EntryAction::trash);
    clock.now += std::chrono::days{30};

    const Result<std::string> answer =
        c.payload ? call(c.action, std::string_view(*c.payload)) : call(c.action);
    ASSERT_FALSE(answer);
    EXPECT_EQ(said(answer.error()), kMissingId);
    // The expiry ran before the payload was looked at.
    const Entry entry = with_store([&](Store& store) { return *store.entry("guest", id).value(); });
    // purged_at is set although the call failed: the expiry ran before the id was read.
    EXPECT_TRUE(entry.prompt.purged_at);
  }
  EXPECT_THAT(shell.events, IsEmpty());
  // The expiry neither announced anything nor marked anything pending.
  EXPECT_EQ(snapshot_json()["status"], "local");
}

TEST_F(VaultTest, EntryActionsChangeTheEntryAndAnswerWithASnapshot) {
  const std::string id = add_prompt("guest", "x");
  const std::string payload = nlohmann::json{{"id", id}}.dump();
  struct Step {
    const char* action;
    bool deleted;
    bool purged;
  };
  // The steps run in order on the same entry: delete sets deleted_at, restore clears it, resolve
  // leaves both unset, and purge sets both.
  for (const Step& step : {Step{"delete", true, false}, Step{"restore", false, false},
                           Step{"resolve", false, false}, Step{"purge", true, true}}) {
    SCOPED_TRACE(step.action);
    const Result<std::string> answer = call(step.action, payload);
    ASSERT_TRUE(answer) << answer.error();
    // The prompt is the library's only entry, so it is entries[0].
    const nlohmann::json entry = nlohmann::json::parse(*answer)["entries"][0];
    EXPECT_EQ(entry["deleted_at"].is_string(), step.deleted);
    EXPECT_EQ(entry["purged_at"].is_string(), step.purged);
  }
  // The store's own message passes through unchanged.
  const Result<std::string> again = call("delete", payload);
  ASSERT_FALSE(again);
  EXPECT_EQ(said(again.error()), "条目已永久删除");
}

TEST_F(VaultTest, SaveStoresMarksPendingAndAnnouncesNamingTheSavedPromptAndTheSender) {
  const std::string other = add_prompt("guest", "other");
  // Called through vault with Caller("quick") so the sender the shell records can be checked.
  const Result<std::string> answer =
      vault(*app, "save", new_prompt_payload("标题"), Caller("quick"));
  ASSERT_TRUE(answer) << answer.error();
  const nlohmann::json snap = nlohmann::json::parse(*answer);
  // Saving a prompt sets the status to waiting for sync.
  EXPECT_EQ(snap["status"], "等待同步");
  ASSERT_EQ(snap["entries"].size(), 2u);
  std::string saved_id;
  // The saved prompt's id is not known in advance, so it is taken as the entry that is not other.
  for (const auto& entry : snap["entries"]) {
    if (entry["id"] != other) saved_id = entry["id"];
  }
  EXPECT_EQ(snap["saved_id"], saved_id);
  for (const auto& entry : snap["entries"]) {
    if (entry["id"] != saved_id) continue;
    EXPECT_EQ(entry["title"], "标题");
    EXPECT_TRUE(entry["operation_id"].is_string());
  }
  EXPECT_THAT(shell.events, ElementsAre("vault-changed"));
  EXPECT_THAT(shell.senders, ElementsAre("quick"));

  // Saving an existing prompt names it too.
  nlohmann::json again = nlohmann::json::parse(new_prompt_payload("改"));
  // Giving the payload an existing id turns the save into an edit of that prompt.
  again["id"] = other;
  const Result<std::string> edited = vault(*app, "save", again.dump(), Caller("main"));
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(nlohmann::json::parse(*edited)["saved_id"], other);
}

TEST_F(VaultTest, SaveReportsTheReadersAndTheStoresMessages) {
  {
    const Result<std::string> answer = call("save");
    ASSERT_FALSE(answer);
    // With no payload, the reader's message about the missing id field comes back unchanged.
    EXPECT_EQ(said(answer.error()), "missing field `id` at line 1 column 2");
  }
  {
    nlohmann::json blank = nlohmann::json::parse(new_prompt_payload("t"));
    // A body of nothing but spaces, including the ideographic space U+3000, fails the store's
    // limits.
    blank["body"] = "  \u3000 ";
    const Result<std::string> answer = call("save", blank.dump());
    ASSERT_FALSE(answer);
    EXPECT_EQ(said(answer.error()),
              "标题、正文或标签不符合限制。正文最多 50,000 字，标签最多 20 个。");
  }
  // Neither refusal stored an entry or announced anything.
  EXPECT_THAT(snapshot_json()["entries"], IsEmpty());
  EXPECT_THAT(shell.events, IsEmpty());
}

// Which calls tell the other window, and which mark entries as waiting for the service.
TEST_F(VaultTest, ChangeNotificationAndStatusByAction) {
  const std::string id = add_prompt("guest", "x");
  const std::string with_id = nlohmann::json{{"id", id}}.dump();
  struct Case {
    const char* action;
    std::string payload;
    bool announces;
    bool awaits_sync;
  };
  // Window and link actions change nothing; settings announce but leave the status alone; every
  // entry change both announces and waits for sync.
  const Case cases[] = {
      {"snapshot", "{}", false, false},
      {"open-main", "{}", false, false},
      {"hide-quick", "{}", false, false},
      {"paste-quick", "{}", false, false},
      {"downloads", "{}", false, false},
      {"settings", settings_payload(true), true, false},
      {"save", new_prompt_payload("y"), true, true},
      {"delete", with_id, true, true},
      {"restore", with_id, true, true},
      {"resolve", with_id, true, true},
      {"purge", with_id, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // Each case resets the status and clears the records, so it is judged on its own call.
    ASSERT_TRUE(set_status(*state, "local"));
    shell.events.clear();
    shell.senders.clear();
    const Result<std::string> answer = vault(*app, c.action, c.payload, Caller("main"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(shell.events.size(), c.announces ? 1u : 0u);
    if (c.announces) {
      EXPECT_THAT(shell.senders, ElementsAre("main"));
    }
    const nlohmann::json answered = nlohmann::json::parse(*answer);
    // Only answers that are snapshots are checked for saved_id; {"ok":true} answers are skipped.
    if (answered.is_object() && answered.contains("entries")) {
      EXPECT_EQ(answered.contains("saved_id"), std::string_view(c.action) == "save");
    }
    EXPECT_EQ(snapshot_json()["status"], c.awaits_sync ? "等待同步" : "local");
  }
}

// The two windows call at the same time; every call is its own task.
TEST_F(VaultTest, OverlappingCallsAllLand) {
  constexpr int kThreads = 4;
  constexpr int kSavesEach = 5;
  // One vector per thread, so no two threads ever write to the same container.
  std::vector<std::string> failures[kThreads];
  // The tickets of each thread's answers, and how many entries each answer showed.
  std::vector<std::pair<std::int64_t, std::size_t>> seen[kThreads];
  {
    // The jthreads join when the block ends, so every call has finished before the checks run.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([this, t, &failures, &seen] {
        for (int i = 0; i < kSavesEach; ++i) {
          // Each round saves a prompt with a title unique to its thread and round, then asks for a
          // snapshot.
          for (const auto& [action, payload] :
               {std::pair<const char*, std::string>{
                    "save", new_prompt_payload("p" + std::to_string(t) + "-" + std::to_string(i))},
                {"snapshot", "{}"}}) {
            const Result<std::string> answer = call(action, payload);
            if (!answer) {
              failures[t].push_back(said(answer.error()));
              continue;
            }
            const nlohmann::json snap = nlohmann::json::parse(*answer);
            seen[t].emplace_back(snap["ticket"].get<std::int64_t>(), snap["entries"].size());
          }
        }
      });
    }
  }
  for (const auto& failed : failures) EXPECT_THAT(failed, IsEmpty());
  // Tickets order the answers as the core built them: a larger ticket never shows fewer
  // entries (nothing here deletes), whichever thread it went to.
  std::vector<std::pair<std::int64_t, std::size_t>> all;
  for (const auto& mine : seen) all.insert(all.end(), mine.begin(), mine.end());
  // Sorting by ticket puts the answers in the order the core built them; if ticket 7 showed 3
  // entries, ticket 8 must show at least 3.
  std::sort(all.begin(), all.end());
  for (std::size_t i = 1; i < all.size(); ++i) {
    // Strictly increasing: no two answers share a ticket.
    EXPECT_LT(all[i - 1].first, all[i].first);
    EXPECT_LE(all[i - 1].second, all[i].second);
  }
  // 4 threads times 5 saves give 20 entries and 20 announcements, since snapshots announce
  // nothing.
  EXPECT_EQ(snapshot_json()["entries"].size(), std::size_t{kThreads * kSavesEach});
  EXPECT_EQ(shell.events.size(), std::size_t{kThreads * kSavesEach});
}

TEST(Guarded, OnlyAThrowWhileHeldBreaksTheMutex) {
  Guarded<int> guarded(0);
  {
    // acquire yields a result holding the lock; **lock reaches the int through both the result and
    // the guard.
    auto lock = guarded.acquire(ErrorCode::status_unavailable);
    ASSERT_TRUE(lock);
    **lock = 1;
  }
  // Releasing the lock in the normal way does not break it.
  ASSERT_FALSE(guarded.broken());
  ASSERT_TRUE(guarded.acquire(ErrorCode::status_unavailable));

  break_by_throwing_inside(guarded);
  EXPECT_TRUE(guarded.broken());
  const auto refused = guarded.acquire(ErrorCode::status_unavailable);
  ASSERT_FALSE(refused);
  // A broken Guarded refuses with the code passed to acquire.
  EXPECT_EQ(refused.error().code, ErrorCode::status_unavailable);
}

TEST_F(VaultTest, BrokenStoreRefusesEveryAction) {
  // Breaks the store's Guarded by throwing while it is held.
  break_by_throwing_inside(state->store);
  // Unknown and wrongly cased names get the store message too, so the store is checked before the
  // name is dispatched.
  for (const char* action :
       {"snapshot", "save", "delete", "purge", "restore", "resolve", "history", "restore-version",
        "settings", "open-main", "downloads", "no-such-action", "Save"}) {
    SCOPED_TRACE(action);
    const Result<std::string> answer = call(action);
    ASSERT_FALSE(answer);
    EXPECT_EQ(said(answer.error()), kStoreUnavailable);
  }
  // No window call, opened link or announcement happens.
  EXPECT_THAT(shell.window_calls, IsEmpty());
  EXPECT_THAT(shell.opened, IsEmpty());
  EXPECT_THAT(shell.events, IsEmpty());
}

TEST_F(VaultTest, BrokenStatusFailsTheSaveAfterStoringIt) {
  // Only the status is broken; the store still works.
  break_by_throwing_inside(state->status);
  const Result<std::string> answer = call("save", new_prompt_payload("kept"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, ErrorCode::status_unavailable);
  EXPECT_THAT(shell.events, IsEmpty());
  // The save wrote to the store before the status update failed, so the prompt is kept.
  const auto entries = with_store([](Store& store) { return store.load_entries("guest").value(); });
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].prompt.title, "kept");
}

TEST_F(VaultTest, FailureInsideStoreWorkBecomesAMessageAndBreaksTheStore) {
  // The fake clock throws when it is read inside the save's store work.
  clock.throw_on_read = true;
  const Result<std::string> answer = call("save", new_prompt_payload("x"));
  ASSERT_FALSE(answer);
  // The exception's message becomes the call's error.
  EXPECT_EQ(said(answer.error()), "clock exploded");

  clock.throw_on_read = false;
  const Result<std::string> later = call("snapshot");
  ASSERT_FALSE(later);
  // The throw left the store broken, so even a snapshot is refused.
  EXPECT_EQ(said(later.error()), kStoreUnavailable);
}

TEST_F(VaultTest, InvalidSettingsStoreNothingAndTouchNothing) {
  // Each of these fields, set to auto, is refused with the invalid-settings message.
  for (const char* name : {"update_mode", "theme", "locale", "after_pick"}) {
    SCOPED_TRACE(name);
    nlohmann::json settings = nlohmann::json::parse(settings_payload(false));
    settings[name] = "auto";
    const Result<std::string> answer = call("settings", settings.dump());
    ASSERT_FALSE(answer);
    EXPECT_EQ(said(answer.error()), kInvalidSettings);
  }
  {
    nlohmann::json settings = nlohmann::json::parse(settings_payload(false));
    settings.erase("locale");
    // A missing field fails in the reader, whose message names that field.
    const Result<std::string> answer = call("settings", settings.dump());
    ASSERT_FALSE(answer);
    EXPECT_THAT(said(answer.error()), ::testing::StartsWith("missing field `locale`"));
  }
  // Neither kind of refusal stores settings or reaches the tray, the windows or the announcements.
  EXPECT_EQ(stored_settings(), std::nullopt);
  EXPECT_THAT(shell.tray_calls, IsEmpty());
  EXPECT_THAT(shell.window_calls, IsEmpty());
  EXPECT_THAT(shell.events, IsEmpty());
}

TEST_F(VaultTest, TrayOffHidesTheTrayAndTheQuickWindow) {
  ASSERT_TRUE(shell.create_window(quick_window_options()));
  shell.window_calls.clear();

  const Result<std::string> answer = call("settings", settings_payload(false, "dark"));
  ASSERT_TRUE(answer) << answer.error();
  const nlohmann::json snap = nlohmann::json::parse(*answer);
  EXPECT_EQ(snap["settings"]["tray"], false);
  EXPECT_EQ(snap["settings"]["theme"], "dark");
  // The stored text is compared as a whole, so field order and spacing both count.
  EXPECT_EQ(stored_settings(),
            R"({"tray":false,"update_mode":"download","backup":false,"backup_dir":"",)"
            R"("theme":"dark","locale":"en","after_pick":"paste"})");
  // Turning the tray off hides the tray and the quick window, leaves main visible and does not
  // exit.
  EXPECT_THAT(shell.tray_calls, ElementsAre(false));
  EXPECT_EQ(shell.visible("quick"), false);
  EXPECT_EQ(shell.visible("main"), true);
  EXPECT_THAT(shell.exit_codes, IsEmpty());
  EXPECT_THAT(shell.events, ElementsAre("vault-changed"));
}

TEST_F(VaultTest, TrayOnLeavesTheQuickWindowAlone) {
  ASSERT_TRUE(shell.create_window(quick_window_options()));
  shell.window_calls.clear();
  ASSERT_TRUE(call("settings", settings_payload(true)));
  EXPECT_THAT(shell.tray_calls, ElementsAre(true));
  // With the tray on, no window is touched.
  EXPECT_THAT(shell.window_calls, IsEmpty());
  EXPECT_EQ(shell.visible("quick"), true);
}

TEST_F(VaultTest, TrayFailureEndsTheCallWithTheSettingsStored) {
  shell.set_failure("tray", "no status notifier");
  const Result<std::string> answer = call("settings", settings_payload(false));
  ASSERT_FALSE(answer);
  // The tray's failure message ends the call after the settings were stored, and nothing is
  // announced.
  EXPECT_EQ(said(answer.error()), "no status notifier");
  EXPECT_NE(stored_settings(), std::nullopt);
  EXPECT_THAT(shell.events, IsEmpty());
}

TEST_F(VaultTest, OpenMainShowsRestoresAndFocusesTheMainWindow) {
  const Result<std::string> answer = call("open-main");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"({"ok":true})");
  // The order counts: show, then unminimize, then focus.
  EXPECT_THAT(shell.window_calls, ElementsAre(FakeShell::WindowCall{"main", "show"},
                                              FakeShell::WindowCall{"main", "unminimize"},
                                              FakeShell::WindowCall{"main", "focus"}));
}

// The quick page hides its window after a copy; the main page ends the application once its
// discard guard has passed.
TEST_F(VaultTest, HideQuickAndQuit) {
  ASSERT_TRUE(shell.create_window(quick_window_options()));
  shell.window_calls.clear();
  const Result<std::string> hidden = call("hide-quick");
  ASSERT_TRUE(hidden) << hidden.error();
  EXPECT_EQ(*hidden, R"({"ok":true})");
  EXPECT_THAT(shell.window_calls, ElementsAre(FakeShell::WindowCall{"quick", "hide"}));
  EXPECT_EQ(shell.visible("quick"), false);
  // Hiding the quick window does not quit the application.
  EXPECT_THAT(shell.exit_codes, IsEmpty());

  // A pick to paste asks the shell to hide the window and paste in one step, so that the
  // keyboard goes back to the window the user came from before the paste key is pressed.
  ASSERT_TRUE(shell.window("quick", WindowOp::show));
  shell.window_calls.clear();
  const Result<std::string> pasted = call("paste-quick");
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_EQ(*pasted, R"({"ok":true})");
  // A single paste call takes the place of separate hide and paste calls.
  EXPECT_THAT(shell.window_calls, ElementsAre(FakeShell::WindowCall{"quick", "paste"}));
  EXPECT_EQ(shell.visible("quick"), false);
  EXPECT_THAT(shell.events, IsEmpty());

  const Result<std::string> quit = call("quit");
  ASSERT_TRUE(quit) << quit.error();
  EXPECT_EQ(*quit, R"({"ok":true})");
  // quit asks the shell to exit with code 0.
  EXPECT_THAT(shell.exit_codes, ElementsAre(0));
}

// What the shell draws itself (tray menu, titles, background) follows every stored change.
TEST_F(VaultTest, SettingsReachTheShellsOwnTexts) {
  nlohmann::json english = nlohmann::json::parse(settings_payload(true));
  english["locale"] = "en";
  english["theme"] = "dark";
  ASSERT_TRUE(call("settings", english.dump()));
  // One follow call per stored change, carrying the new locale and theme.
  ASSERT_EQ(shell.followed.size(), 1u);
  EXPECT_EQ(shell.followed[0].locale, "en");
  EXPECT_EQ(shell.followed[0].theme, "dark");
}

// The service's downloads page, and the system's software tool on this application (where a
// system package is updated).
TEST_F(VaultTest, TheUpdatePlacesOpenInTheSystemsHandlers) {
  const struct Case {
    const char* action;
    const char* opened;
  } cases[] = {
      {"downloads", "https://service.test/download/"},
      {"software-updates", "appstream://app.lanjian.prompts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    shell.opened.clear();
    const Result<std::string> answer = call(c.action);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, R"({"ok":true})");
    // Each action opens exactly the address given in its case.
    EXPECT_THAT(shell.opened, ElementsAre(c.opened));
  }
  // Once opening fails, the shell's message becomes the error of both actions.
  shell.set_failure("open", "no handler for the link");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    const Result<std::string> failed = call(c.action);
    ASSERT_FALSE(failed);
    EXPECT_EQ(said(failed.error()), "no handler for the link");
  }
}

}  // namespace
}  // namespace lanjian::testing
