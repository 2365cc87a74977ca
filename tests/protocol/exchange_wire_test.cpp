/*
 * Round-trips the token exchange through its wire forms. The body the application writes is read
 * back by the service, the answer the service writes is read back as an account, and a bearer
 * header carries a session. Each reader is also given malformed or mistyped input and must refuse
 * it; the answer reader must also give a message.
 */
#include "protocol/exchange_wire.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/json_value.h"
#include "failure_text.h"

namespace lanjian {
namespace {

// Texts that a careless writer would break: quotes, backslashes, control and non-ASCII
// characters, and nothing at all.
constexpr const char* kAwkwardTexts[] = {"", "plain", R"(a"b\c)", "line\nbreak\t", "岚笺 ✓"};

TEST(ExchangeBody, TheServiceReadsTheTokenTheApplicationWrote) {
  for (const char* token : kAwkwardTexts) {
    SCOPED_TRACE(token);
    EXPECT_EQ(protocol::read_exchange_body(protocol::exchange_body(token)), token);
  }
}

// Truncated text, non-JSON, a non-object, and a token that is missing, null, a number or a list
// all read as no token.
TEST(ExchangeBody, ABodyWithoutATextTokenIsRefused) {
  const char* const bodies[] = {"",
                                "<html>",
                                R"({"token":)",
                                "{}",
                                R"({"token":null})",
                                R"({"token":42})",
                                R"({"token":["t"]})",
                                R"(["t"])",
                                R"("t")"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_EQ(protocol::read_exchange_body(body), std::nullopt);
  }
}

TEST(ExchangeAnswer, TheApplicationReadsTheAccountTheServiceWrote) {
  for (const char* email : kAwkwardTexts) {
    SCOPED_TRACE(email);
    const auto account = protocol::read_exchange_answer(protocol::exchange_answer("Acc-42", email));
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ(account->id, "Acc-42");
    simdjson::dom::parser parser;
    const auto user = parse_json(parser, account->user);
    ASSERT_TRUE(user) << user.error();
    std::string_view read_email;
    // get returns an error code, so false here means the email member was present and a string;
    // the account's user is carried as raw JSON text and is parsed again here.
    ASSERT_FALSE((*user)["email"].get_string().get(read_email)) << account->user;
    EXPECT_EQ(read_email, email);
  }
}

TEST(ExchangeAnswer, AnAnswerWithoutAnAccountIsRefusedWithItsMessage) {
  struct Case {
    const char* name;
    const char* body;
    const char* error;  // empty: the JSON reader's own text
  };
  const Case cases[] = {
      {"not JSON", "<html>", ""},
      {"cut short", R"({"user":{"id":"a")", ""},
      {"empty", "", ""},
      {"no user", R"({"account":{"id":"a"}})", "登录未返回账号"},
      {"user null", R"({"user":null})", "登录未返回账号"},
      {"user a text", R"({"user":"a"})", "登录未返回账号"},
      {"a list", R"([{"id":"a"}])", "登录未返回账号"},
      {"no id", R"({"user":{"email":"a@example.com"}})", "登录未返回账号"},
      {"id a number", R"({"user":{"id":42}})", "登录未返回账号"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto account = protocol::read_exchange_answer(c.body);
    ASSERT_FALSE(account);
    // An empty expected message only checks that unreadable JSON is reported by its code; readable
    // JSON without a user id must carry the login message itself.
    if (*c.error != '\0') {
      EXPECT_EQ(said(account.error()), c.error);
    } else {
      EXPECT_EQ(account.error().code, ErrorCode::json_unreadable) << account.error();
    }
  }
}

TEST(Bearer, TheServiceReadsTheSessionTheApplicationPresents) {
  // Sessions containing dots, dashes, underscores and tildes survive the header round trip
  // unchanged.
  for (const char* session : {"s", "abc.DEF-123_~"}) {
    EXPECT_EQ(protocol::read_bearer(protocol::bearer_authorization(session)), session);
  }
  // An empty session presents nothing; neither does another scheme or another spelling.
  for (const char* header : {"", "Bearer ", "Bearer", "bearer s", "Basic s", "Bearers"}) {
    SCOPED_TRACE(header);
    EXPECT_EQ(protocol::read_bearer(header), std::nullopt);
  }
}

}  // namespace
}  // namespace lanjian
