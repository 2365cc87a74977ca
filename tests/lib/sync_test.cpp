/*
 * Drives the sync command through core.call("sync") against the fake service from AccountTest: a
 * guest run only sets the status, a signed-in run pushes pending changes in batches and then makes
 * one pull, and every failure leaves a status equal to its error text. Tests check what the fake
 * service recorded, the shell's vault-changed events, pending counts and stored rows, so each
 * arranges replies with service.on or service.queue before run(). SlowServiceSync builds the
 * fixture with a short client time limit to reach the time-out path.
 */
#include "failure_text.h"
#include "lib/sync_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>

#include "account/sign_out.h"
#include "account_fixture.h"

namespace lanjian::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The message a run ends with while local changes are still pending after its pull.
constexpr const char* kPendingLeft = "仍有本地修改等待同步";

class SyncTest : public AccountTest {
 protected:
  void add_pending(int count) {
    // Each prompt added under the account leaves one pending change, titled p0, p1 and so on.
    for (int i = 0; i < count; ++i) core.add_prompt(kAccount, "p" + std::to_string(i));
  }
  // The number of changes in each recorded push, in the order they were sent.
  [[nodiscard]] std::vector<std::size_t> push_sizes() {
    std::vector<std::size_t> sizes;
    for (const Seen& push : service.requests(kPushRoute)) {
      sizes.push_back(json::parse(push.body)["changes"].size());
    }
    return sizes;
  }
  // The run's end, as the caller sees it.
  Result<std::string> run() { return core.call("sync"); }
  // A failing run's text is also its status, and the shell sees exactly two vault-changed events.
  void expect_failure(const Result<std::string>& result, std::string_view message) {
    ASSERT_FALSE(result);
    EXPECT_EQ(said(result.error()), message);
    EXPECT_EQ(status(), message);
    EXPECT_THAT(core.shell.events, ElementsAre("vault-changed", "vault-changed"));
  }
};

// Even a different stored status becomes local; no request is made and no event is sent.
TEST_F(SyncTest, AGuestRunOnlySetsTheStatusToLocal) {
  ASSERT_TRUE(set_status(*core.state, "等待同步"));
  core.add_prompt("guest", "stays on this device");
  const Result<std::string> answer = run();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::parse(*answer)["status"], "local");
  EXPECT_THAT(service.requests(), IsEmpty());
  EXPECT_THAT(core.shell.events, IsEmpty());
}

// No session and a marker whose token is gone give the same message, and neither touches the
// status, the service or the shell.
TEST_F(SyncTest, SignedInWithoutASessionLeavesTheStatusAlone) {
  ASSERT_TRUE(set_status(*core.state, "synced"));
  core.with_store(
      [](Store& store) { return store.set_meta("owner", std::string(kAccount)).value(); });
  const Result<std::string> absent = run();
  ASSERT_FALSE(absent);
  EXPECT_EQ(said(absent.error()), "请重新登录以继续同步；本地内容仍可使用。");

  // A marker whose token the secret store no longer has reads the same.
  sign_in();
  ASSERT_TRUE(secrets.erase(kAccount));
  const Result<std::string> forgotten = run();
  ASSERT_FALSE(forgotten);
  EXPECT_EQ(said(forgotten.error()), "请重新登录以继续同步；本地内容仍可使用。");

  EXPECT_EQ(status(), "synced");
  EXPECT_THAT(service.requests(), IsEmpty());
  EXPECT_THAT(core.shell.events, IsEmpty());
}

// With nothing pending the run is a single GET with no body; the status reads syncing while the
// pull is in flight.
TEST_F(SyncTest, NothingPendingMakesExactlyOnePull) {
  sign_in();
  std::string status_during_pull;
  service.on(kPullRoute, [&](const Seen& seen) {
    status_during_pull = status();
    return empty_pull(seen);
  });
  const Result<std::string> answer = run();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::parse(*answer)["status"], "synced");
  EXPECT_EQ(status_during_pull, "syncing");

  const std::vector<Seen> requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, kSyncRoute);
  EXPECT_EQ(requests[0].authorization, "Bearer tok-1");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_THAT(core.shell.events, ElementsAre("vault-changed", "vault-changed"));
}

// Batches of at most five: 12 = 5 + 5 + 2, so three pushes and then the pull make four requests;
// acknowledged entries lose their operation id and take revision 1.
TEST_F(SyncTest, TwelvePendingChangesGoOutAsFiveFiveAndTwoThenThePull) {
  sign_in();
  add_pending(12);
  const Result<std::string> answer = run();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_THAT(push_sizes(), ElementsAre(5u, 5u, 2u));
  const std::vector<Seen> requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests.back().method, "GET");
  for (const Seen& push : service.requests(kPushRoute)) {
    EXPECT_EQ(push.authorization, "Bearer tok-1");
    EXPECT_EQ(json::parse(push.body)["protocol"], 2);
  }
  EXPECT_EQ(pending(), 0u);
  const json snapshot = json::parse(*answer);
  EXPECT_EQ(snapshot["status"], "synced");
  ASSERT_EQ(snapshot["entries"].size(), 12u);
  for (const json& entry : snapshot["entries"]) {
    EXPECT_TRUE(entry["operation_id"].is_null());
    EXPECT_EQ(entry["base_revision"], 1);
  }
}

TEST_F(SyncTest, APushNeverAcknowledgedIsSentTwoHundredTimesThenThePullReportsIt) {
  sign_in();
  add_pending(2);
  // An answer without acknowledgements leaves every change pending, so the push repeats up to its
  // cap of 200 and the pull then reports what is left.
  service.on(kPushRoute, [](const Seen&) { return json_reply("{}"); });
  expect_failure(run(), kPendingLeft);
  EXPECT_EQ(service.requests(kPushRoute).size(), 200u);
  EXPECT_EQ(service.requests(kPullRoute).size(), 1u);
  EXPECT_EQ(pending(), 2u);
}

TEST_F(SyncTest, ARefusedPushAppliesItsAcknowledgementsAndStops) {
  struct Case {
    std::string error_member;
    std::string message;
  };
  const Case cases[] = {
      {R"("error":"版本冲突",)", "同步暂停：版本冲突；本地修改已保留。"},
      {"", "同步暂停：服务器暂不可用；本地修改已保留。"},
  };
  sign_in();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    core.shell.events.clear();
    add_pending(2);
    // The handler acknowledges only the first change of the push while refusing with 409; c is
    // captured by reference and stays valid for the run inside this iteration.
    service.on(kPushRoute, [&](const Seen& push) {
      const json change = json::parse(push.body)["changes"][0];
      const json acknowledgement = {{"id", change["id"]}, {"operation_id", change["operation_id"]}};
      return json_reply(
          "{" + c.error_member + R"("acknowledgements":[)" + acknowledgement.dump() + "]}", 409);
    });
    const std::size_t pulls = service.requests(kPullRoute).size();
    // With an error member the message quotes it; without one the default wording is used.
    expect_failure(run(), c.message);
    // The first change was acknowledged without a prompt: gone. The other stays pending.
    EXPECT_EQ(pending(), 1u);
    EXPECT_EQ(rows(kAccount).size(), 1u);
    EXPECT_EQ(service.requests(kPullRoute).size(), pulls);
    // Clearing the account's rows lets the next case start from only its own two changes.
    core.with_store([](Store& store) { return store.clear_owner(kAccount).value(); });
  }
}

// The service too busy to apply a push (503 with Retry-After, as it answers when its
// database keeps refusing the write): nothing is applied or marked, and the next run sends
// the same operations again.
TEST_F(SyncTest, APushTheServiceIsTooBusyForIsSentAgainByTheNextRun) {
  sign_in();
  add_pending(2);
  const std::vector<Entry> before = rows(kAccount);
  Reply busy = json_reply(R"({"error":"服务器繁忙，请稍后重试"})", 503);
  busy.headers = {{"Retry-After", "2"}};
  // The queued busy reply answers one push only; the second run gets the default answer, resends a
  // body identical to the first and finishes.
  service.queue(kPushRoute, busy);
  expect_failure(run(), "同步暂停：服务器繁忙，请稍后重试；本地修改已保留。");
  EXPECT_EQ(rows(kAccount), before);
  EXPECT_THAT(service.requests(kPullRoute), IsEmpty());

  const Result<std::string> again = run();
  ASSERT_TRUE(again) << again.error();
  const std::vector<Seen> pushes = service.requests(kPushRoute);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(json::parse(pushes[1].body), json::parse(pushes[0].body));
  EXPECT_EQ(pending(), 0u);
}

TEST_F(SyncTest, APushAnswerThatIsNotJsonEndsWithTheReadersText) {
  sign_in();
  add_pending(1);
  // An HTML 502 page: the message must be non-empty text that does not mention the status code,
  // and the change stays pending.
  service.queue(kPushRoute, Reply{502, {}, "<html>Bad Gateway</html>", {}});
  const Result<std::string> answer = run();
  ASSERT_FALSE(answer);
  EXPECT_EQ(said(answer.error()).find("502"), std::string::npos);
  EXPECT_FALSE(said(answer.error()).empty());
  EXPECT_EQ(status(), said(answer.error()));
  EXPECT_EQ(pending(), 1u);
}

TEST_F(SyncTest, AFailedPullNamesTheStatusAndIsNotFollowed) {
  sign_in();
  struct Case {
    Reply reply;
    std::string message;
  };
  // A 500, a 302 that is not followed and an unknown protocol each end the run with its own
  // wording.
  const Case cases[] = {
      {Reply{500, {}, R"({"protocol":2,"changes":[]})", {}}, "服务器返回 500，同步尚未完成。"},
      {Reply{302, {{"Location", "/elsewhere"}}, "", {}}, "服务器返回 302，同步尚未完成。"},
      {json_reply(R"({"protocol":3,"changes":[]})"),
       "同步协议不兼容，请更新应用；本地查看和导出仍可用。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    core.shell.events.clear();
    service.queue(kPullRoute, c.reply);
    expect_failure(run(), c.message);
  }
  // Every request went to the sync route, none to the redirect's target.
  for (const Seen& seen : service.requests()) EXPECT_EQ(seen.path, kSyncRoute);
}

// The interface's language reaches the service with every request, so its own words come
// back in it, and a failed run's status is worded in it when the snapshot shows it.
TEST_F(SyncTest, TheServiceIsAskedInTheInterfacesLanguageAndTheStatusIsWordedInIt) {
  sign_in();
  const struct {
    const char* locale;
    Language asked;
    const char* service_says;  // as the service answers in the language asked
    const char* paused;
    const char* status;
  } cases[] = {
      {"en", Language::en, "The server is busy",
       "Sync paused: The server is busy. Local changes are kept.",
       "The server answered 500; the sync is not finished."},
      {"zh", Language::zh, "服务器繁忙", "同步暂停：服务器繁忙；本地修改已保留。",
       "服务器返回 500，同步尚未完成。"},
  };
  // Changing the locale through the settings call is what the next run's Accept-Language and
  // failure wording follow.
  const auto choose = [&](const char* locale) {
    nlohmann::json settings = nlohmann::json::parse(settings_payload(true));
    settings["locale"] = locale;
    ASSERT_TRUE(core.call("settings", settings.dump()));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    choose(c.locale);
    service.queue(kPullRoute, Reply{500, {}, "", {}});
    ASSERT_FALSE(run());
    EXPECT_EQ(preferred_language(service.requests().back().accept_language), c.asked);
    // The status is worded when the snapshot shows it, in the locale chosen at that moment.
    EXPECT_EQ(core.snapshot_json()["status"], c.status);
  }
  add_pending(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    choose(c.locale);
    service.queue(kPushRoute, json_reply(nlohmann::json{{"error", c.service_says}}.dump(), 503));
    const Result<std::string> paused = run();
    ASSERT_FALSE(paused);
    EXPECT_EQ(preferred_language(service.requests().back().accept_language), c.asked);
    EXPECT_EQ(failure_words(*core.state, paused.error()), c.paused);
  }
}

// A 401 from a push or a pull keeps the session marker, the owner and the pending change.
TEST_F(SyncTest, AnExpiredSessionKeepsTheSessionAndThePendingChanges) {
  sign_in();
  add_pending(1);
  service.queue(kPushRoute, json_reply(R"({"error":"expired"})", 401));
  expect_failure(run(), "登录已过期，请重新登录。本地修改已保留。");
  EXPECT_EQ(meta("session"), std::string(kSessionMarker));
  EXPECT_EQ(pending(), 1u);

  core.shell.events.clear();
  service.queue(kPullRoute, json_reply("{}", 401));
  expect_failure(run(), "登录已过期，请重新登录。本地修改已保留。");
  EXPECT_EQ(core.with_store([](Store& store) { return store.owner().value(); }), kAccount);
}

TEST_F(SyncTest, ASignInDuringTheRunEndsIt) {
  sign_in();
  add_pending(1);
  // The owner changes while the push is answered, so its acknowledgements belong to the old owner
  // and must not be applied; no pull follows.
  service.on(kPushRoute, [&](const Seen& push) {
    core.with_store([](Store& store) { return store.set_meta("owner", "acc-2").value(); });
    return acknowledge_every_change(push);
  });
  expect_failure(run(), "账号已切换");
  // The answer for the old owner's change was not applied.
  EXPECT_EQ(pending(), 1u);
  EXPECT_THAT(service.requests(kPullRoute), IsEmpty());
}

TEST_F(SyncTest, PulledPromptsAreMergedAndAnOlderTokenInTheMetaKeyStillWorks) {
  // A database from before the secret store: the token itself in "session".
  core.with_store([](Store& store) {
    (void)store.set_meta("owner", std::string(kAccount)).value();
    // A plain token stored under session is still sent as the bearer.
    return store.set_meta("session", "legacy-token").value();
  });
  const json remote = {{"id", "r1"},
                       {"title", "from the service"},
                       {"body", "b"},
                       {"tags", json::array()},
                       {"created_at", "2025-01-01T00:00:00.000Z"},
                       {"updated_at", "2025-01-01T00:00:00.000Z"},
                       {"revision", 4}};
  service.queue(kPullRoute, json_reply(json{{"protocol", 2}, {"changes", {remote}}}.dump()));
  const Result<std::string> answer = run();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(service.requests().at(0).authorization, "Bearer legacy-token");
  // The pulled prompt is merged, its revision 4 becoming the entry's base_revision.
  const json entries = json::parse(*answer)["entries"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["title"], "from the service");
  EXPECT_EQ(entries[0]["base_revision"], 4);
}

TEST_F(SyncTest, AnUnreachableServiceEndsWithTheClientsText) {
  // Nothing listens on port 1 of the loopback address, so the connection is refused and the HTTP
  // client's own text becomes the error.
  TestApp elsewhere(HttpClient::create(std::chrono::seconds(5)), "http://127.0.0.1:1");
  elsewhere.with_store([](Store& store) {
    (void)store.set_meta("owner", std::string(kAccount)).value();
    return store.set_meta("session", "t").value();
  });
  const Result<std::string> answer = elsewhere.call("sync");
  ASSERT_FALSE(answer);
  EXPECT_EQ(said(answer.error()), "Couldn't connect to server");
}

// The status line says when the account last synced, and marks a run that never reached the
// service apart from one the service refused; the time of the last good run stays.
TEST_F(SyncTest, TheSnapshotKeepsTheLastGoodRunAndMarksAnUnreachableService) {
  sign_in();
  const json before = json::parse(*core.call("snapshot"));
  EXPECT_EQ(before["last_synced"], nullptr);
  EXPECT_EQ(before["offline"], false);

  const Result<std::string> synced = run();
  ASSERT_TRUE(synced) << synced.error();
  // last_synced is the fake clock's time of the good run.
  EXPECT_EQ(json::parse(*synced)["last_synced"], "2026-03-01T09:00:00.000Z");
  EXPECT_EQ(json::parse(*synced)["offline"], false);

  // A refusal is the service answering: not offline, and not a good run either.
  core.clock.now += std::chrono::minutes(5);
  service.queue(kPullRoute, Reply{500, {}, R"({"protocol":2,"changes":[]})", {}});
  ASSERT_FALSE(run());
  json refused = json::parse(*core.call("snapshot"));
  EXPECT_EQ(refused["offline"], false);
  EXPECT_EQ(refused["last_synced"], "2026-03-01T09:00:00.000Z");

  // The same library, its service gone: offline, the last good run still named.
  TestApp elsewhere(HttpClient::create(std::chrono::seconds(5)), "http://127.0.0.1:1");
  // The stored last-synced key is per account, which is why the guest library below has none.
  elsewhere.with_store([](Store& store) {
    (void)store.set_meta("owner", std::string(kAccount)).value();
    (void)store
        .set_meta(std::string("last-synced:") + std::string(kAccount), "2026-03-01T09:00:00.000Z")
        .value();
    return store.set_meta("session", "t").value();
  });
  ASSERT_FALSE(elsewhere.call("sync"));
  const json offline = json::parse(*elsewhere.call("snapshot"));
  EXPECT_EQ(offline["offline"], true);
  EXPECT_EQ(offline["last_synced"], "2026-03-01T09:00:00.000Z");

  // Each account has its own time: the guest library has none.
  elsewhere.with_store(
      [](Store& store) { return store.set_meta("owner", std::string("guest")).value(); });
  EXPECT_EQ(json::parse(*elsewhere.call("snapshot"))["last_synced"], nullptr);
}

TEST_F(SyncTest, CallsAreAnsweredWhileARunWaitsForTheService) {
  sign_in();
  // The fifth member holds the reply until service.release(), so the run waits inside its pull.
  service.queue(kPullRoute, Reply{200, {}, R"({"changes":[],"protocol":2})", {}, true});
  std::future<Result<std::string>> running = std::async(std::launch::async, [&] { return run(); });
  ASSERT_TRUE(service.wait_for_requests(1));

  // A snapshot and a save are answered while the run waits, the snapshot showing syncing.
  const Result<std::string> snapshot = core.call("snapshot");
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(json::parse(*snapshot)["status"], "syncing");
  const Result<std::string> saved = core.call("save", new_prompt_payload("written meanwhile"));
  ASSERT_TRUE(saved) << saved.error();
  // Both answered while the run still waits for its pull.
  EXPECT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  service.release();
  const Result<std::string> ended = running.get();
  // The change saved during the pull is picked up by the next run.
  ASSERT_FALSE(ended);
  EXPECT_EQ(said(ended.error()), kPendingLeft);
  EXPECT_EQ(pending(), 1u);
}

class SlowServiceSync : public AccountTest {
 protected:
  // A 300 ms client time limit, far shorter than the 5 s delayed reply below, so the client gives
  // up first and its text becomes the error and the status.
  SlowServiceSync() : AccountTest(std::chrono::milliseconds(300)) {}
};

TEST_F(SlowServiceSync, TheClientsTimeLimitEndsTheRun) {
  sign_in();
  service.queue(kPullRoute,
                Reply{200, {}, R"({"changes":[],"protocol":2})", std::chrono::seconds(5)});
  const Result<std::string> answer = core.call("sync");
  ASSERT_FALSE(answer);
  EXPECT_EQ(said(answer.error()), "Timeout was reached");
  EXPECT_EQ(status(), "Timeout was reached");
}

}  // namespace
}  // namespace lanjian::testing
