/*
 * Tests the sign-in flow step by step: the random state, the sign-in page URL carrying the return
 * link, reading that link back, the pending record the link's state must match within 600 seconds,
 * the token in the link, and the service's exchange answer that yields the session cookie and the
 * account. Store tests use StoreTest, whose clock_ is advanced to cross the expiry. Errors are
 * compared as text through said(), so expected messages must match exactly.
 */
#include "account/sign_in.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include "account/endpoints.h"
#include "account/sign_out.h"
#include "base/json_value.h"
#include "store/store_fixture.h"

namespace lanjian::testing {
namespace {

// The sign-in code must return these messages verbatim.
constexpr const char* kBadLink = "无效登录回跳地址";
constexpr const char* kNothingPending = "没有等待中的登录，请从应用重新登录";
constexpr const char* kStateMismatch = "登录请求不匹配，请重新登录";
constexpr const char* kExpired = "登录请求已过期，请重试";

TEST(SignInState, IsTwoUuidsOfHexDigitsAndNewEachTime) {
  const std::string first = new_sign_in_state();
  // The pattern is 32 lowercase hex digits with 4 in the version place and 8 to b in the variant
  // place, twice over, so 64 characters with no dashes.
  EXPECT_TRUE(
      std::regex_match(first, std::regex("([0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}){2}")))
      << first;
  EXPECT_NE(first, new_sign_in_state());
}

TEST(SignInPage, CarriesTheLinkFormEncodedAsItsOneQueryPair) {
  const std::string state(64, 'a');
  const auto url = sign_in_page_url("http://127.0.0.1:8080", state);
  ASSERT_TRUE(url) << url.error();
  // The whole return link, query included, is percent-encoded as the one value of return, so ':',
  // '/', '?' and '=' become %3A, %2F, %3F and %3D; the state of 64 'a' passes unchanged.
  EXPECT_EQ(*url, "http://127.0.0.1:8080/login/?return=tavrin%3A%2F%2Fauth%3Fstate%3D" + state);

  const auto broken = sign_in_page_url("not a url", state);
  ASSERT_FALSE(broken);
  // A base that fails to parse is reported with the URL parser's own text.
  EXPECT_EQ(said(broken.error()), "Bad scheme");
}

TEST(SignInLink, OnlyTheAuthLinkOfTheSchemeIsRead) {
  struct Case {
    std::string_view url;
    std::optional<std::string_view> error;
  };
  // The auth host is read with or without a trailing slash and with or without a query. The scheme
  // matches in any case but the host does not, and any further path, another host or another
  // scheme fails with kBadLink and code bad_sign_in_link.
  const Case cases[] = {
      {"tavrin://auth?state=s&token=t", std::nullopt},
      {"tavrin://auth/?state=s&token=t", std::nullopt},
      {"TAVRIN://auth?state=s&token=t", std::nullopt},  // schemes are case-insensitive
      {"tavrin://auth", std::nullopt},
      {"tavrin://auth/x?state=s", kBadLink},
      {"tavrin://AUTH?state=s", kBadLink},
      {"tavrin://other?state=s", kBadLink},
      {"https://auth?state=s", kBadLink},
      {"not a link", kBadLink},
      {"tavrin://", kBadLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Result<FormPairs> query = read_sign_in_link(c.url);
    if (c.error) {
      ASSERT_FALSE(query);
      EXPECT_EQ(said(query.error()), *c.error);
      EXPECT_EQ(query.error().code, ErrorCode::bad_sign_in_link);
    } else {
      ASSERT_TRUE(query) << query.error();
    }
  }
  // %20 and + decode to spaces, the repeated state keeps its last value, the fragment is dropped,
  // and a raw space is kept.
  EXPECT_EQ(read_sign_in_link("tavrin://auth?state=a%20b&token=x+y&state=c#frag").value(),
            (FormPairs{{"state", "c"}, {"token", "x y"}}));
  EXPECT_EQ(read_sign_in_link("tavrin://auth").value(), FormPairs{});
  EXPECT_EQ(read_sign_in_link("tavrin://auth?token=a b").value(), (FormPairs{{"token", "a b"}}));
}

class PendingSignIn : public StoreTest {
 protected:
  Result<void> check(std::string_view state) {
    // The state is passed as the only pair, as a link's query would carry it.
    return check_pending_sign_in(store(), FormPairs{{"state", std::string(state)}});
  }
  const std::string state_ = new_sign_in_state();
};

// Before begin_sign_in nothing is pending; after it only the exact stored state passes. An empty
// state, one a character short or one a character longer gets kStateMismatch, as does a link with
// no state.
TEST_F(PendingSignIn, NeedsAStoredStateEqualToTheLinks) {
  auto nothing = check(state_);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(said(nothing.error()), kNothingPending);

  ASSERT_TRUE(begin_sign_in(store(), state_));
  EXPECT_EQ(store().meta(kLoginStateKey).value(), state_);
  EXPECT_TRUE(check(state_));
  for (const std::string& other : {std::string(), state_.substr(1), state_ + "0"}) {
    SCOPED_TRACE(other);
    auto refused = check(other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(said(refused.error()), kStateMismatch);
  }
  auto missing = check_pending_sign_in(store(), FormPairs{{"token", "t"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(said(missing.error()), kStateMismatch);
}

TEST_F(PendingSignIn, ExpiresAfterSixHundredSeconds) {
  ASSERT_TRUE(begin_sign_in(store(), state_));
  // The start is stored as whole seconds since the epoch, rounded down.
  const std::int64_t started =
      std::chrono::floor<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
  EXPECT_EQ(store().meta(kLoginStartKey).value(), std::to_string(started));

  // Exactly 600 seconds later still passes and 601 expires, so the bound is inclusive.
  clock_.advance(std::chrono::seconds(600));
  EXPECT_TRUE(check(state_));
  clock_.advance(std::chrono::seconds(1));
  auto expired = check(state_);
  ASSERT_FALSE(expired);
  EXPECT_EQ(said(expired.error()), kExpired);
}

TEST_F(PendingSignIn, ReadsTheStartAsASignedDecimalAndAnythingElseAsZero) {
  ASSERT_TRUE(store().set_meta(kLoginStateKey, state_));
  const std::int64_t now =
      std::chrono::floor<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
  struct Case {
    std::string start;
    bool passes;
  };
  // The start must be a whole signed decimal: a leading + is taken and a future start passes.
  // Trailing text, an empty value or a leading space count as 0, which is long expired. The
  // largest 64-bit value is read as a far future start.
  const Case cases[] = {
      {"+" + std::to_string(now), true},
      {std::to_string(now + 100000), true},  // a start in the future
      {"-9223372036854775808", false},       // no overflow on the way to "expired"
      {"9223372036854775807", true},
      {"12abc", false},
      {"", false},
      {" " + std::to_string(now), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    ASSERT_TRUE(store().set_meta(kLoginStartKey, c.start));
    EXPECT_EQ(check(state_).has_value(), c.passes);
  }
}

// A completed sign-in and a sign-out leave no pending record behind: no state for a link
// to match (not even an empty one) and no start.
TEST_F(PendingSignIn, NothingIsPendingOnceASignInCompletesOrTheAccountSignsOut) {
  struct Case {
    std::string name;
    std::function<Result<void>(Store&)> finish;
  };
  const Case cases[] = {
      {"sign-in completed",
       [](Store& store) {
         return record_sign_in(store, "session", SignedIn{"tok", R"({"id":"a1"})", "a1"});
       }},
      {"signed out", [](Store& store) { return forget_account(store, AccountRows::keep); }},
  };
  // Both ways of finishing clear the state and start to empty strings, and even an empty link
  // state must then get kNothingPending rather than match the cleared value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(begin_sign_in(store(), state_));
    ASSERT_TRUE(c.finish(store()));
    EXPECT_EQ(store().meta(kLoginStateKey).value(), "");
    EXPECT_EQ(store().meta(kLoginStartKey).value(), "");
    for (const std::string& link_state : {std::string(), state_}) {
      SCOPED_TRACE(link_state);
      auto refused = check(link_state);
      ASSERT_FALSE(refused);
      EXPECT_EQ(said(refused.error()), kNothingPending);
    }
  }
}

// An empty token is accepted; only a missing token key fails.
TEST(SignInToken, MayBeEmptyButMustBeThere) {
  EXPECT_EQ(sign_in_token(FormPairs{{"token", ""}}).value(), "");
  EXPECT_EQ(sign_in_token(FormPairs{{"token", "t"}}).value(), "t");
  const auto missing = sign_in_token(FormPairs{{"state", "s"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(said(missing.error()), "登录未完成，请重试");
}

// Adds one set-cookie header per cookie, in the order given.
HttpResponse exchange_answer(long status, std::vector<std::string> cookies, std::string body) {
  HttpResponse response{status, {{"content-type", "application/json"}}, std::move(body)};
  for (auto& cookie : cookies) response.headers.emplace_back("set-cookie", std::move(cookie));
  return response;
}

// A valid answer whose id mixes upper case and a hyphen.
constexpr const char* kUserBody = R"({"user":{"id":"Acc-42","email":"a@example.com"}})";

TEST(ExchangeAnswer, ChecksStatusCookieAndAccountInOrder) {
  struct Case {
    std::string name;
    HttpResponse response;
    std::string error;
  };
  const std::string session = "tavrin_session=tok";
  // The order is status, then cookie, then body. 401 and 302 fail even with a session cookie, a
  // missing session cookie fails before a non-JSON body is read, then the body needs user as an
  // object with a text id. Ids with an underscore, a non-ASCII letter, an empty id or guest are
  // refused.
  const Case cases[] = {
      {"status 401", exchange_answer(401, {session}, kUserBody),
       "登录凭据无效或已过期，请重新登录"},
      {"status 302", exchange_answer(302, {session}, kUserBody),
       "登录凭据无效或已过期，请重新登录"},
      {"no cookie, body not JSON", exchange_answer(200, {}, "<html>"), "服务器没有建立会话"},
      {"another cookie only", exchange_answer(200, {"other=1"}, kUserBody), "服务器没有建立会话"},
      {"prefix not at the start", exchange_answer(200, {"x_tavrin_session=1"}, kUserBody),
       "服务器没有建立会话"},
      {"body not JSON", exchange_answer(200, {session}, "<html>"), ""},
      {"no user", exchange_answer(200, {session}, R"({"account":{"id":"a"}})"), "登录未返回账号"},
      {"user null", exchange_answer(200, {session}, R"({"user":null})"), "登录未返回账号"},
      {"body a list", exchange_answer(200, {session}, R"([{"id":"a"}])"), "登录未返回账号"},
      {"id a number", exchange_answer(200, {session}, R"({"user":{"id":42}})"), "登录未返回账号"},
      {"id with underscore", exchange_answer(200, {session}, R"({"user":{"id":"a_b"}})"),
       "无效账号标识"},
      {"id with a non-ASCII letter", exchange_answer(200, {session}, R"({"user":{"id":"é"}})"),
       "无效账号标识"},
      // An empty id would make the backup root itself the account's backup folder, where
      // retention would prune other accounts' folders; "guest" is the signed-out partition.
      {"empty id", exchange_answer(200, {session}, R"({"user":{"id":""}})"), "无效账号标识"},
      {"the guest partition's name", exchange_answer(200, {session}, R"({"user":{"id":"guest"}})"),
       "无效账号标识"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<SignedIn> account = read_exchange_answer(c.response);
    ASSERT_FALSE(account);
    // An empty expected text stands for the JSON parser's own message, which is only checked for
    // being present.
    if (!c.error.empty()) {
      EXPECT_EQ(said(account.error()), c.error);
    } else {
      // The JSON reader's own text.
      EXPECT_FALSE(said(account.error()).empty());
      // The session value tok must not appear in the error text.
      EXPECT_EQ(said(account.error()).find("tok"), std::string::npos);
    }
  }
}

TEST(ExchangeAnswer, TakesTheFirstPrintableSessionCookieUpToItsAttributes) {
  struct Case {
    std::vector<std::string> cookies;
    std::string token;
  };
  // Cookies are tried in order and the value ends at the first ';'. A value with non-ASCII bytes
  // or a control byte other than tab is skipped for the next cookie, and an empty value is
  // accepted.
  const Case cases[] = {
      {{"theme=dark; Path=/", "tavrin_session=abc.DEF-123; Path=/; HttpOnly; Secure"},
       "abc.DEF-123"},
      {{"tavrin_session=first", "tavrin_session=second"}, "first"},
      {{"tavrin_session=caf\xc3\xa9", "tavrin_session=plain"}, "plain"},
      {{"tavrin_session=bell\x07", "tavrin_session=tab\tok"}, "tab\tok"},
      {{"tavrin_session="}, ""},
      {{"tavrin_session=;Max-Age=0"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    const Result<SignedIn> account =
        read_exchange_answer(exchange_answer(201, c.cookies, kUserBody));
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ(account->token, c.token);
  }
}

TEST(ExchangeAnswer, KeepsTheWholeUserRecordWithSortedKeys) {
  const Result<SignedIn> account = read_exchange_answer(exchange_answer(
      200, {"tavrin_session=t"},
      R"({"user":{"id":"AbC-09-xyz","email":"a@example.com","plan":{"z":1,"a":[true,null]}},"x":1})"));
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(account->id, "AbC-09-xyz");
  // Keys are sorted at every depth, and fields outside user are dropped.
  EXPECT_EQ(account->user,
            R"({"email":"a@example.com","id":"AbC-09-xyz","plan":{"a":[true,null],"z":1}})");
}

// The record is read again wherever the user is shown: a number of the service's must come
// back out of the writer in a form the reader takes, or the user shows as null.
TEST(ExchangeAnswer, AUserRecordWithABigNumberReadsBack) {
  const Result<SignedIn> account = read_exchange_answer(exchange_answer(
      200, {"tavrin_session=t"}, R"({"user":{"id":"a1","quota":1.2345678901234568e20}})"));
  ASSERT_TRUE(account) << account.error();
  simdjson::dom::parser parser;
  const auto user = parse_json(parser, account->user);
  ASSERT_TRUE(user) << said(user.error()) << ": " << account->user;
  // Exact equality: the written number must read back as the very same double.
  EXPECT_EQ((*user)["quota"].get_double().value(), 1.2345678901234568e20);
}

TEST_F(StoreTest, RecordingASignInMakesTheAccountTheOwner) {
  ASSERT_TRUE(store().set_meta(kLoginStateKey, "pending"));
  // The given session value and user text are stored, the id becomes the store's owner, and the
  // login state is cleared.
  ASSERT_TRUE(record_sign_in(store(), "session-value", SignedIn{"tok", R"({"id":"a1"})", "a1"}));
  EXPECT_EQ(store().meta(kSessionKey).value(), "session-value");
  EXPECT_EQ(store().meta(kUserKey).value(), R"({"id":"a1"})");
  EXPECT_EQ(store().owner().value(), "a1");
  EXPECT_EQ(store().meta(kLoginStateKey).value(), "");
}

}  // namespace
}  // namespace lanjian::testing
