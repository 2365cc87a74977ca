/*
 * Tests the logout and merge-guest actions end to end through core.call. Each test checks the
 * stored meta, the secret store, the snapshot JSON the action answers, the shell's events, and the
 * requests the fake account service saw. The fixture signs in by writing straight into the store.
 * The logout tests share one helper that states the signed-out state, so every path is held to the
 * same rules.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "account/sign_out.h"
#include "account_fixture.h"
#include "failure_text.h"

namespace lanjian::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Logout tests share a helper that turns the action's answer into JSON and a helper that checks
// every signed-out field at once.
class LogoutTest : public AccountTest {
 protected:
  // Throws on a failed call, so a test can use the snapshot directly; a refused logout fails the
  // test with the described error.
  json logout(std::optional<std::string_view> payload) {
    const Result<std::string> answer = core.call("logout", payload);
    if (!answer) throw std::runtime_error(describe(answer.error()));
    return json::parse(*answer);
  }
  // The state every logout must leave, whatever the payload or service reply: session meta empty,
  // user stored as the text "null", owner back to guest, login-state empty, status "local", and no
  // secrets left.
  void expect_signed_out() {
    EXPECT_EQ(meta("session"), "");
    EXPECT_EQ(meta("user"), "null");
    EXPECT_EQ(meta("owner"), "guest");
    EXPECT_EQ(meta("login-state"), "");
    EXPECT_EQ(status(), "local");
    EXPECT_TRUE(secrets.secrets().empty());
  }
};

TEST_F(LogoutTest, ClearDeletesTheAccountsRowsAndShowsTheGuestsAgain) {
  sign_in();
  core.add_prompt(kAccount, "account's");
  core.add_prompt("guest", "guest's");
  // Only an object whose clear field is the JSON boolean true deletes the account's rows; the next
  // test shows every other shape keeps them.
  const json snapshot = logout(R"({"clear":true})");
  expect_signed_out();
  EXPECT_TRUE(rows(kAccount).empty());
  EXPECT_EQ(snapshot["owner"], "guest");
  EXPECT_EQ(snapshot["status"], "local");
  EXPECT_TRUE(snapshot["user"].is_null());
  ASSERT_EQ(snapshot["entries"].size(), 1u);
  EXPECT_EQ(snapshot["entries"][0]["title"], "guest's");
  // Exactly one event, although rows were deleted and the owner changed.
  EXPECT_THAT(core.shell.events, ElementsAre("vault-changed"));

  const std::vector<Seen> requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method + " " + requests[0].path, kSignOutRoute);
  // The header carries the token sign_in stored, and the body is empty.
  EXPECT_EQ(requests[0].authorization, "Bearer tok-1");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(LogoutTest, AnythingButClearTrueKeepsTheRowsForTheNextSignIn) {
  // None of these is an object with clear set to boolean true: no payload, an empty object, false,
  // the string "true", the number 1, an array, and a bare true.
  for (const std::optional<std::string_view> payload :
       {std::optional<std::string_view>(), std::optional<std::string_view>("{}"),
        std::optional<std::string_view>(R"({"clear":false})"),
        std::optional<std::string_view>(R"({"clear":"true"})"),
        std::optional<std::string_view>(R"({"clear":1})"),
        std::optional<std::string_view>("[true]"), std::optional<std::string_view>("true")}) {
    SCOPED_TRACE(payload.value_or("(none)"));
    // Each round signs in again, because the previous round ended signed out.
    sign_in();
    core.add_prompt(kAccount, "kept");
    logout(payload);
    expect_signed_out();
    // Signing in to the same account again shows them, still waiting for upload.
    sign_in();
    const json entries = core.snapshot_json()["entries"];
    ASSERT_FALSE(entries.empty());
    // A non-null operation_id is what pending() counts as a change still waiting to upload.
    EXPECT_FALSE(entries[0]["operation_id"].is_null());
    // Removes the kept row so the next round starts with no account rows; .value() throws if the
    // store refuses.
    core.with_store([](Store& store) { return store.clear_owner(kAccount).value(); });
  }
}

// An owner with no session meta at all sends nothing; a session meta that is present but empty
// does send.
TEST_F(LogoutTest, WithoutASessionNoRequestIsSent) {
  core.with_store(
      [](Store& store) { return store.set_meta("owner", std::string(kAccount)).value(); });
  logout("{}");
  expect_signed_out();
  EXPECT_THAT(service.requests(), IsEmpty());

  // An empty session still counts as one.
  core.with_store([](Store& store) { return store.set_meta("session", "").value(); });
  logout("{}");
  ASSERT_EQ(service.requests().size(), 1u);
  // With an empty token, the header is just "Bearer" with nothing after it.
  EXPECT_EQ(service.requests()[0].authorization, "Bearer");
}

// Neither a 500 reply nor an unreachable service stops the local sign-out; clear still removes the
// rows.
TEST_F(LogoutTest, AServiceThatRefusesOrCannotBeReachedDoesNotStopTheSignOut) {
  sign_in();
  service.queue(kSignOutRoute, json_reply(R"({"error":"no"})", 500));
  logout(R"({"clear":true})");
  expect_signed_out();

  // A second core whose HTTP client points at loopback port 1 instead of the fake service, so the
  // sign-out request gets no reply.
  TestApp offline(HttpClient::create(std::chrono::seconds(5)), "http://127.0.0.1:1");
  offline.with_store([](Store& store) {
    (void)store.set_meta("owner", std::string(kAccount)).value();
    return store.set_meta("session", "t").value();
  });
  offline.add_prompt(kAccount, "account's");
  const Result<std::string> answer = offline.call("logout", R"({"clear":true})");
  // The action still succeeds, and its snapshot already shows the guest owner.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::parse(*answer)["owner"], "guest");
  EXPECT_TRUE(offline.with_store(
      [](Store& store) { return store.load_entries(kAccount).value().empty(); }));
}

TEST_F(LogoutTest, WaitsForARunningSyncToFinish) {
  sign_in();
  service.queue(kPullRoute, Reply{200, {}, R"({"changes":[],"protocol":2})", {}, true});
  std::future<Result<std::string>> syncing =
      std::async(std::launch::async, [&] { return core.call("sync"); });
  // Waits until the pull has reached the service, so the sync is surely running before logout
  // starts.
  ASSERT_TRUE(service.wait_for_requests(1));
  std::future<Result<std::string>> leaving =
      std::async(std::launch::async, [&] { return core.call("logout", "{}"); });
  // Logout must still be blocked 100 ms later, while the held pull reply waits for release().
  EXPECT_EQ(leaving.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  service.release();
  ASSERT_TRUE(syncing.get());
  ASSERT_TRUE(leaving.get());
  const std::vector<Seen> requests = service.requests();
  // Two requests, the pull first and the sign-out second: logout ran only after the sync finished.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method + " " + requests[1].path, kSignOutRoute);
  expect_signed_out();
}

// merge-guest is refused before any sign-in, with no event. After sign-in, the guest's prompt
// moves into the account: guest_count drops to 0, and base_revision 0 marks it as new to the
// service.
TEST_F(AccountTest, MergeGuestMovesTheGuestsPromptsIntoTheAccount) {
  core.add_prompt("guest", "one");
  const Result<std::string> refused = core.call("merge-guest");
  ASSERT_FALSE(refused);
  EXPECT_EQ(said(refused.error()), "请先登录账号");
  EXPECT_THAT(core.shell.events, IsEmpty());

  sign_in();
  const Result<std::string> merged = core.call("merge-guest");
  ASSERT_TRUE(merged) << merged.error();
  const json snapshot = json::parse(*merged);
  EXPECT_EQ(snapshot["guest_count"], 0);
  EXPECT_EQ(snapshot["status"], "等待同步");
  ASSERT_EQ(snapshot["entries"].size(), 1u);
  EXPECT_EQ(snapshot["entries"][0]["title"], "one");
  EXPECT_EQ(snapshot["entries"][0]["base_revision"], 0);
  EXPECT_THAT(core.shell.events, ElementsAre("vault-changed"));
}

}  // namespace
}  // namespace lanjian::testing
