#include "lib/sign_in_completion.h"
#include "failure_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account_fixture.h"
#include "base/form_urlencoded.h"
#include "support/store_connection.h"

namespace lanjian::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kAwaitingSync = "等待同步";
constexpr const char* kStateMismatch = "登录请求不匹配，请重新登录";
constexpr const char* kNothingPending = "没有等待中的登录，请从应用重新登录";

// A successful exchange reply; the unrelated theme cookie comes first, so storing tok-1 shows the
// session cookie is chosen by its name.
Reply signed_in_reply(std::string_view id = kAccount, std::string_view token = kToken) {
  Reply reply = json_reply(json{{"user", {{"id", id}, {"email", "a@example.com"}}}}.dump());
  reply.headers = {{"Set-Cookie", "theme=dark; Path=/"},
                   {"Set-Cookie", "tavrin_session=" + std::string(token) + "; Path=/; HttpOnly"}};
  return reply;
}

class SignInTest : public AccountTest {
 protected:
  // Runs the `login` action and returns the state of the page it opened.
  std::string start_login() {
    // Counted before the call so the check is that exactly one page opened.
    const std::size_t opened = core.shell.opened.size();
    const Result<std::string> answer = core.call("login");
    if (!answer) throw std::runtime_error(describe(answer.error()));
    EXPECT_EQ(*answer, R"({"ok":true})");
    EXPECT_EQ(core.shell.opened.size(), opened + 1);
    const std::string page = core.shell.opened.back();
    const std::string prefix = service.url() + "/login/?";
    EXPECT_TRUE(page.starts_with(prefix)) << page;
    // The login page's query carries the return link form-encoded; the state is whatever follows
    // its state= prefix.
    const std::string link = form_decode(page.substr(prefix.size())).at("return");
    EXPECT_TRUE(link.starts_with("tavrin://auth?state=")) << link;
    return link.substr(std::string_view("tavrin://auth?state=").size());
  }

  static std::string link(std::string_view state, std::string_view token = "one-time") {
    return "tavrin://auth?state=" + std::string(state) + "&token=" + std::string(token);
  }

  void complete(std::string_view url) {
    // Cleared so expect_reported sees only what this completion did.
    core.shell.events.clear();
    core.shell.window_calls.clear();
    complete_login(*core.app, url);
  }

  // Every completion ends the same way: the status, the main window forward, one event.
  void expect_reported(std::string_view status_text) {
    EXPECT_EQ(status(), status_text);
    EXPECT_THAT(core.shell.window_calls, ElementsAre(FakeShell::WindowCall{"main", "show"},
                                                     FakeShell::WindowCall{"main", "unminimize"},
                                                     FakeShell::WindowCall{"main", "focus"}));
    EXPECT_THAT(core.shell.events, ElementsAre("vault-changed"));
  }
};

TEST_F(SignInTest, LoginRemembersTheStateAndOpensTheSignInPage) {
  const std::string state = start_login();
  EXPECT_EQ(state.size(), 64u);
  EXPECT_EQ(meta("login-state"), state);
  const std::int64_t now =
      std::chrono::floor<std::chrono::seconds>(core.clock.now.time_since_epoch()).count();
  // login-start is the test clock's time in whole seconds since the epoch, the basis of the expiry
  // check in the cases below.
  EXPECT_EQ(meta("login-start"), std::to_string(now));
  EXPECT_EQ(core.shell.opened.back(),
            service.url() + "/login/?return=tavrin%3A%2F%2Fauth%3Fstate%3D" + state);
  EXPECT_THAT(core.shell.events, IsEmpty());
  EXPECT_EQ(status(), "local");
  EXPECT_NE(start_login(), state);
}

TEST_F(SignInTest, ABrowserThatWillNotOpenFailsTheActionAfterTheStateIsStored) {
  core.shell.set_failure("open", "no browser");
  const Result<std::string> answer = core.call("login");
  ASSERT_FALSE(answer);
  EXPECT_EQ(said(answer.error()), "no browser");
  // The state was stored before the browser was asked to open, so the failure leaves it pending.
  EXPECT_EQ(meta("login-state")->size(), 64u);
}

TEST_F(SignInTest, ALinkOfThePendingSignInMakesTheAccountTheOwner) {
  const std::string state = start_login();
  service.queue(kExchangeRoute, signed_in_reply());
  // Form decoding turns + into a space and %2B into +, so the exchange body carries "one
  // time+token".
  complete(link(state, "one+time%2Btoken"));
  expect_reported(kAwaitingSync);

  const std::vector<Seen> exchanges = service.requests(kExchangeRoute);
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].body, R"({"token":"one time+token"})");
  EXPECT_EQ(meta("owner"), std::string(kAccount));
  EXPECT_EQ(meta("user"), R"({"email":"a@example.com","id":"acc-1"})");
  // The pending state is emptied rather than removed, unlike owner and session, which are absent
  // before any sign-in.
  EXPECT_EQ(meta("login-state"), "");
  // The token went to the secret store; the database holds only the marker.
  EXPECT_EQ(meta("session"), std::string(kSessionMarker));
  EXPECT_EQ(secrets.secrets(), (std::map<std::string, std::string>{{"acc-1", "tok-1"}}));
  // The sign-in starts no sync.
  EXPECT_THAT(service.requests(kPullRoute), IsEmpty());
  const json snapshot = core.snapshot_json();
  EXPECT_EQ(snapshot["owner"], kAccount);
  EXPECT_EQ(snapshot["user"]["email"], "a@example.com");
}

TEST_F(SignInTest, EachCheckFailsWithItsMessageInOrder) {
  struct Case {
    std::string name;
    bool pending;
    int age_seconds;
    std::function<std::string(const std::string& state)> url;
    std::optional<Reply> exchange;
    std::string message;
  };
  // Substitutes the issued state for the first STATE, whose length is the 5 in the replace.
  const auto with = [](std::string text) {
    return [text](const std::string& state) {
      std::string url = text;
      if (const auto at = url.find("STATE"); at != std::string::npos) url.replace(at, 5, state);
      return url;
    };
  };
  Reply refused = signed_in_reply();
  refused.status = 403;
  Reply no_cookie = json_reply(R"({"user":{"id":"acc-1"}})");
  no_cookie.headers = {{"Set-Cookie", "other=1"}};
  Reply number_id = signed_in_reply();
  number_id.body = R"({"user":{"id":42}})";
  Reply underscore_id = signed_in_reply();
  underscore_id.body = R"({"user":{"id":"acc_1"}})";
  // Each case passes every check before its own: the link's shape, then a pending sign-in, the
  // state, the age, the token, and last the exchange reply. At 600 seconds the age check still
  // passes and the missing token fails, while 601 fails as expired, so the limit is inclusive.
  const Case cases[] = {
      {"another path",
       true,
       0,
       with("tavrin://auth/done?state=STATE&token=t"),
       {},
       "无效登录回跳地址"},
      {"another host", true, 0, with("tavrin://login?state=STATE&token=t"), {}, "无效登录回跳地址"},
      {"not a URL", true, 0, with("::"), {}, "无效登录回跳地址"},
      {"nothing pending",
       false,
       0,
       with("tavrin://auth?state=STATE&token=t"),
       {},
       "没有等待中的登录，请从应用重新登录"},
      {"another state, no token",
       true,
       0,
       with("tavrin://auth?state=x&state=y"),
       {},
       kStateMismatch},
      {"no state", true, 0, with("tavrin://auth?token=t"), {}, kStateMismatch},
      {"too old, no token",
       true,
       601,
       with("tavrin://auth?state=STATE"),
       {},
       "登录请求已过期，请重试"},
      {"no token", true, 600, with("tavrin://auth/?state=STATE"), {}, "登录未完成，请重试"},
      {"exchange refused", true, 0, with("tavrin://auth?state=STATE&token=t"), refused,
       "登录凭据无效或已过期，请重新登录"},
      {"no session cookie", true, 0, with("tavrin://auth?state=STATE&token=t"), no_cookie,
       "服务器没有建立会话"},
      {"id a number", true, 0, with("tavrin://auth?state=STATE&token=t"), number_id,
       "登录未返回账号"},
      {"id with underscore", true, 0, with("tavrin://auth?state=STATE&token=t"), underscore_id,
       "无效账号标识"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string state = "never-issued";
    if (c.pending) {
      state = start_login();
    } else {
      // Removes the pending state outright, so nothing is pending without any sign-in taking
      // place.
      core.with_store([](Store& store) {
        return execute(StoreConnection::of(store), "DELETE FROM meta WHERE key='login-state'")
            .value();
      });
    }
    // Ages the sign-in begun just above; the test clock keeps advancing across cases.
    core.clock.now += std::chrono::seconds(c.age_seconds);
    const std::size_t exchanges = service.requests(kExchangeRoute).size();
    if (c.exchange) service.queue(kExchangeRoute, *c.exchange);

    complete(c.url(state));
    expect_reported(c.message);
    // Only cases with a queued reply reach the service; every earlier check fails without an
    // exchange request.
    EXPECT_EQ(service.requests(kExchangeRoute).size(), exchanges + (c.exchange ? 1 : 0));
    // Nothing else changed: the sign-in stays pending, nobody is signed in.
    if (c.pending) {
      EXPECT_EQ(meta("login-state"), state);
    }
    EXPECT_EQ(meta("owner"), std::nullopt);
    EXPECT_EQ(meta("session"), std::nullopt);
    EXPECT_TRUE(secrets.secrets().empty());
  }
}

TEST_F(SignInTest, TheSameLinkTwiceFailsTheSecondTimeAndKeepsTheAccount) {
  const std::string state = start_login();
  service.queue(kExchangeRoute, signed_in_reply());
  complete(link(state));
  // The completion left nothing pending for the link to answer.
  complete(link(state));
  expect_reported(kNothingPending);
  EXPECT_EQ(meta("owner"), std::string(kAccount));
  EXPECT_EQ(service.requests(kExchangeRoute).size(), 1u);
}

// After a sign-in completes, and after a sign-out, the stored state is empty. A link whose
// state is empty too must not exchange a token that someone obtained for their own account
// (a web page can open the scheme's links), or everything typed afterwards goes to them.
TEST_F(SignInTest, ALinkWithAnEmptyStateSignsNobodyInAfterASignInOrASignOut) {
  // An exchange not answered from the queue gets the intruder's account, so one triggered by the
  // empty-state link would change the owner checked below.
  service.on(kExchangeRoute, [](const Seen&) { return signed_in_reply("intruder", "tok-x"); });
  for (const bool sign_out : {false, true}) {
    SCOPED_TRACE(sign_out ? "after a sign-out" : "after a sign-in");
    const std::string state = start_login();
    service.queue(kExchangeRoute, signed_in_reply());
    complete(link(state));
    expect_reported(kAwaitingSync);
    std::string owner(kAccount);
    if (sign_out) {
      const Result<std::string> left = core.call("logout", "{}");
      ASSERT_TRUE(left) << left.error();
      owner = "guest";
    }
    const std::size_t exchanges = service.requests(kExchangeRoute).size();

    // The empty state equals the stored empty state, yet counts as nothing pending and makes no
    // exchange.
    complete(link("", "the-intruders-token"));
    expect_reported(kNothingPending);
    EXPECT_EQ(service.requests(kExchangeRoute).size(), exchanges);
    EXPECT_EQ(meta("owner"), owner);
  }
}

TEST_F(SignInTest, OnlyTheLatestLoginsLinkCompletes) {
  const std::string first = start_login();
  const std::string second = start_login();
  complete(link(first));
  // The second login replaced the first state, so the first link is a mismatch.
  expect_reported(kStateMismatch);
  service.queue(kExchangeRoute, signed_in_reply());
  complete(link(second));
  expect_reported(kAwaitingSync);
}

TEST_F(SignInTest, AfterATransportFailureAnotherLinkOfTheSameSignInCompletes) {
  // A separate app whose HTTP client gives up after 200ms, so a slow exchange ends in a transport
  // failure.
  TestApp impatient(HttpClient::create(std::chrono::milliseconds(200)), service.url());
  const std::string state = new_sign_in_state();
  impatient.with_store([&](Store& store) { return begin_sign_in(store, state).value(); });
  // Reads the status as text: a Failure's message, otherwise the status string itself, or the
  // lock's error when the status cannot be acquired.
  const auto status_of = [&]() -> std::string {
    auto guard = impatient.state->status.acquire(ErrorCode::status_unavailable);
    if (!guard) return said(guard.error());
    const SyncStatus& status = **guard;
    if (const auto* failure = std::get_if<Failure>(&status)) return said(*failure);
    return std::get<std::string>(status);
  };

  // Answered only after 30 seconds, far beyond the 200ms timeout.
  service.queue(kExchangeRoute, Reply{200, {}, "", std::chrono::seconds(30)});
  complete_login(*impatient.app, link(state, "first"));
  EXPECT_EQ(status_of(), "Timeout was reached");
  // The transport failure leaves the state pending, so the next link can still complete it.
  EXPECT_EQ(impatient.with_store([](Store& store) { return store.meta("login-state").value(); }),
            state);

  service.queue(kExchangeRoute, signed_in_reply());
  complete_login(*impatient.app, link(state, "second"));
  EXPECT_EQ(status_of(), kAwaitingSync);
  EXPECT_EQ(impatient.with_store([](Store& store) { return store.owner().value(); }), kAccount);
}

TEST_F(SignInTest, WithoutAnAnsweringSecretStoreTheTokenStaysInTheDatabase) {
  secrets.set_available(false);
  const std::string state = start_login();
  service.queue(kExchangeRoute, signed_in_reply());
  complete(link(state));
  expect_reported(kAwaitingSync);
  // With no secret store the token itself sits in meta session instead of the marker, and the sync
  // below still sends it as a bearer token.
  EXPECT_EQ(meta("session"), std::string(kToken));

  const Result<std::string> synced = core.call("sync");
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(service.requests(kPullRoute).at(0).authorization, "Bearer tok-1");
}

TEST_F(SignInTest, SwitchingAccountsForgetsTheEarlierAccountsToken) {
  sign_in("acc-0", "old-token");
  const std::string state = start_login();
  service.queue(kExchangeRoute, signed_in_reply());
  complete(link(state));
  expect_reported(kAwaitingSync);
  // Only the new account's token remains; acc-0's old-token was removed.
  EXPECT_EQ(secrets.secrets(), (std::map<std::string, std::string>{{"acc-1", "tok-1"}}));
}

TEST_F(SignInTest, ADeliveredLinkIsCompletedOnATaskOfItsOwn) {
  const std::string state = start_login();
  Reply held = signed_in_reply();
  held.held = true;
  service.queue(kExchangeRoute, held);
  Tasks tasks;
  // Returns while the exchange is still unanswered.
  receive_login(*core.app, tasks, link(state));
  ASSERT_TRUE(service.wait_for_requests(1));
  // The exchange is held, so the status is still local while the task waits for it.
  EXPECT_EQ(status(), "local");
  service.release();
  // Waits for the task to finish the completion once the reply is released.
  tasks.wait_idle();
  EXPECT_EQ(status(), kAwaitingSync);
  EXPECT_EQ(meta("owner"), std::string(kAccount));
}

}  // namespace
}  // namespace lanjian::testing
