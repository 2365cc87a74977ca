// Signing in: the form's checks, one-time tokens, sessions and sign-out, against a real
// storage; the texts' language.

#include "server/accounts.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/secrets.h"
#include "storage_fixture.h"
#include "support/fake_clock.h"

namespace lanjian::testing {
namespace {

using server::Message;

const std::string kReturn = "tavrin://auth?state=" + std::string(64, 'a');
constexpr const char* kPassword = "correct horse";

class SignIn : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(server::sodium_ready());
    auto accounts =
        server::Accounts::create(*storage_, false, clock_.clock(), server::PasswordCost::least());
    ASSERT_TRUE(accounts) << accounts.error();
    accounts_ = std::move(*accounts);
    auto added = accounts_->add_user("  Carol@Example.com ", kPassword);
    ASSERT_TRUE(added) << added.error();
    carol_ = *added;
  }

  static server::SignInForm form(std::string email = "carol@example.com",
                                 std::string password = kPassword) {
    return server::SignInForm{
        std::move(email), std::move(password), kReturn, "csrf-1", "csrf-1", false};
  }

  // The refusal of a sign-in, or nothing when it succeeded.
  std::optional<server::Refusal> refusal(const server::SignInForm& signed_in,
                                         std::string_view address = "10.0.0.1") {
    auto outcome = accounts_->sign_in(signed_in, address);
    if (const auto* refused = std::get_if<server::Refusal>(&outcome)) return *refused;
    return std::nullopt;
  }

  // The one-time token of a successful sign-in.
  std::string token_of(const server::SignInForm& signed_in) {
    auto outcome = accounts_->sign_in(signed_in, "10.0.0.1");
    const auto* link = std::get_if<std::string>(&outcome);
    if (!link) {
      ADD_FAILURE() << "refused: " << static_cast<int>(std::get<1>(outcome).message);
      return {};
    }
    EXPECT_TRUE(link->starts_with(kReturn + "&token=")) << *link;
    const std::string token = link->substr(link->find("&token=") + 7);
    EXPECT_EQ(token.size(), 64u) << "256 random bits";
    return token;
  }

  server::Exchanged exchange(std::string_view token) {
    return accounts_->exchange(json{{"token", token}}.dump());
  }

  FakeClock clock_{sample_time()};
  std::unique_ptr<server::Accounts> accounts_;
  server::User carol_;
};

LANJIAN_ON_BOTH_STORAGES(SignIn);

TEST_P(SignIn, TheFormIsCheckedBeforeThePassword) {
  struct Case {
    const char* name;
    server::SignInForm form;
    int status;
    Message message;
  };
  const auto edited = [](auto edit) {
    server::SignInForm f = form();
    edit(f);
    return f;
  };
  const Case cases[] = {
      {"no CSRF cookie", edited([](auto& f) { f.csrf_cookie.clear(); }), 403, Message::bad_form},
      {"no CSRF field", edited([](auto& f) { f.csrf_field.clear(); }), 403, Message::bad_form},
      {"CSRF field of another page", edited([](auto& f) { f.csrf_field = "csrf-2"; }), 403,
       Message::bad_form},
      {"return to a web site", edited([](auto& f) {
         f.return_link = "https://evil.example/?state=" + std::string(64, 'a');
       }),
       400, Message::bad_return},
      {"return with a suffix", edited([](auto& f) { f.return_link += "&x=1"; }), 400,
       Message::bad_return},
      {"return with a short state", edited([](auto& f) { f.return_link.pop_back(); }), 400,
       Message::bad_return},
      {"return with upper-case state",
       edited([](auto& f) { f.return_link = "tavrin://auth?state=" + std::string(64, 'A'); }), 400,
       Message::bad_return},
      {"return to another host of the scheme",
       edited([](auto& f) { f.return_link = "tavrin://evil?state=" + std::string(64, 'a'); }), 400,
       Message::bad_return},
      {"wrong password", form("carol@example.com", "wrong password"), 401,
       Message::wrong_credentials},
      {"unknown email: the same answer", form("nobody@example.com"), 401,
       Message::wrong_credentials},
      {"SQL in the email", form("' OR 1=1 --"), 401, Message::wrong_credentials},
      {"sign-up while it is off", edited([](auto& f) { f.signup = true; }), 403,
       Message::signup_refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = refusal(c.form, c.name);  // an address per case: no rate limit here
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, c.status);
    EXPECT_EQ(refused->message, c.message);
  }
  EXPECT_FALSE(refusal(form("CAROL@example.com "))) << "the email is matched as accounts are keyed";
}

TEST_P(SignIn, FailuresAreLimitedPerAccountAndPerAddress) {
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(refusal(form("carol@example.com", "guess"), "addr-" + std::to_string(i))->status,
              401);
  }
  // Even the right password waits now, from any address.
  const auto limited = refusal(form(), "addr-new");
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(limited->message, Message::too_many_attempts);

  // One address guessing many accounts is held back too.
  for (int i = 0; i < 20; ++i) {
    refusal(form("user" + std::to_string(i) + "@example.com", "guess"), "10.9.9.9");
  }
  ASSERT_TRUE(accounts_->add_user("dave@example.com", kPassword));
  EXPECT_EQ(refusal(form("dave@example.com"), "10.9.9.9")->status, 429);
  EXPECT_FALSE(refusal(form("dave@example.com"), "10.1.1.1"));
}

TEST_P(SignIn, ATokenIsExchangedOnceForASessionOfItsAccount) {
  const std::string token = token_of(form());
  const server::Exchanged first = exchange(token);
  ASSERT_EQ(first.answer.status, 200);
  EXPECT_EQ(json::parse(first.answer.body),
            json({{"user", {{"email", "carol@example.com"}, {"id", carol_.id}}}}));
  ASSERT_EQ(first.session.size(), 64u);

  const auto user = accounts_->session_user("Bearer " + first.session);
  ASSERT_TRUE(user && *user);
  EXPECT_EQ((*user)->id, carol_.id);

  const server::Exchanged again = exchange(token);
  EXPECT_EQ(again.answer.status, 401);
  EXPECT_EQ(again.answer.error, Message::bad_token);
  EXPECT_TRUE(again.session.empty());
}

TEST_P(SignIn, BadTokensGetNoSession) {
  const std::string token = token_of(form());
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"not JSON", "token=" + token, 400},
      {"token not a string", R"({"token":1})", 400},
      {"unknown token", json{{"token", std::string(64, '0')}}.dump(), 401},
      {"the token's hash instead of the token", json{{"token", server::token_hash(token)}}.dump(),
       401},
      {"SQL", R"({"token":"' OR ''='"})", 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const server::Exchanged exchanged = accounts_->exchange(c.body);
    EXPECT_EQ(exchanged.answer.status, c.status);
    EXPECT_TRUE(exchanged.session.empty());
  }
  EXPECT_EQ(exchange(token).answer.status, 200) << "the real token still works";
}

TEST_P(SignIn, ATokenExpiresAfterFiveMinutes) {
  const std::string on_time = token_of(form());
  const std::string late = token_of(form());
  clock_.advance(std::chrono::minutes(5));
  EXPECT_EQ(exchange(on_time).answer.status, 200);
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(exchange(late).answer.status, 401);
}

TEST_P(SignIn, SessionsEndBySignOutPasswordChangeAndRemoval) {
  const std::string first = exchange(token_of(form())).session;
  const std::string second = exchange(token_of(form())).session;
  const auto signed_in = [&](const std::string& session) {
    auto user = accounts_->session_user("Bearer " + session);
    return user && user->has_value();
  };
  ASSERT_TRUE(signed_in(first) && signed_in(second));

  EXPECT_EQ(accounts_->sign_out("Bearer " + first).status, 200);
  EXPECT_FALSE(signed_in(first));
  EXPECT_TRUE(signed_in(second)) << "only the session presented ends";

  for (const char* header : {"", "Bearer ", "Basic abc", "bearer x"}) {
    SCOPED_TRACE(header);
    auto user = accounts_->session_user(header);
    EXPECT_TRUE(user && !*user);
  }

  const auto new_hash = server::hash_password(kPassword, server::PasswordCost::least());
  ASSERT_TRUE(new_hash);
  ASSERT_TRUE(storage_->set_password("carol@example.com", *new_hash));
  EXPECT_FALSE(signed_in(second));

  const std::string third = exchange(token_of(form())).session;
  ASSERT_TRUE(storage_->remove_user("carol@example.com"));
  EXPECT_FALSE(signed_in(third));
}

// A session ends 30 days after its last use and a year after it began, however often it is
// used; its use is written at most once an hour. Each case is a new session, used (and let in)
// at the times given after it began, then presented once more.
TEST_P(SignIn, SessionsEndWhenIdleOrOld) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::minutes;
  constexpr auto kDay = hours(24);
  constexpr auto kEpsilon = milliseconds(1);
  const auto every = [](std::chrono::nanoseconds step, std::chrono::nanoseconds until) {
    std::vector<std::chrono::nanoseconds> uses;
    for (auto at = step; at < until; at += step) uses.push_back(at);
    return uses;
  };
  struct Case {
    const char* name;
    std::vector<std::chrono::nanoseconds> uses;
    std::chrono::nanoseconds presented;
    bool alive;
  };
  const Case cases[] = {
      {"unused for 30 days", {}, 30 * kDay, true},
      {"unused for 30 days and a moment", {}, 30 * kDay + kEpsilon, false},
      {"a use keeps it alive 30 days more", {20 * kDay}, 50 * kDay, true},
      {"and no longer", {20 * kDay}, 50 * kDay + kEpsilon, false},
      {"uses less than an hour apart are written once",
       {kDay, kDay + minutes(59)},
       31 * kDay + kEpsilon,
       false},
      {"used every 29 days, alive for a year", every(29 * kDay, 365 * kDay), 365 * kDay, true},
      {"used every 29 days, ended after a year", every(29 * kDay, 365 * kDay),
       365 * kDay + kEpsilon, false},
  };
  const auto signed_in = [&](const std::string& session) {
    auto user = accounts_->session_user("Bearer " + session);
    EXPECT_TRUE(user) << user.error();
    return user && user->has_value();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TimePoint start = clock_.now();
    const std::string session = exchange(token_of(form())).session;
    for (const auto use : c.uses) {
      clock_.set(start + std::chrono::duration_cast<TimePoint::duration>(use));
      ASSERT_TRUE(signed_in(session));
    }
    clock_.set(start + std::chrono::duration_cast<TimePoint::duration>(c.presented));
    EXPECT_EQ(signed_in(session), c.alive);
    if (!c.alive) {
      EXPECT_EQ(rows_in("sessions"), 0) << "an ended session is removed when presented";
      clock_.set(start);
      EXPECT_FALSE(signed_in(session)) << "and stays ended";
    }
    ASSERT_TRUE(storage_->remove_user("carol@example.com"));
    auto added = accounts_->add_user("carol@example.com", kPassword);
    ASSERT_TRUE(added) << added.error();
  }
}

// Sessions nobody presents again go too: a new one removes those idle past the limit.
TEST_P(SignIn, ANewSessionRemovesSessionsIdlePastTheLimit) {
  const std::string idle = exchange(token_of(form())).session;
  clock_.advance(std::chrono::hours(24 * 20));
  const std::string recent = exchange(token_of(form())).session;
  clock_.advance(std::chrono::hours(24 * 10) + std::chrono::milliseconds(1));
  const std::string fresh = exchange(token_of(form())).session;
  EXPECT_EQ(rows_in("sessions"), 2) << "the idle one went";
  for (const std::string& alive : {recent, fresh}) {
    auto user = accounts_->session_user("Bearer " + alive);
    EXPECT_TRUE(user && user->has_value());
  }
}

// A sign-in link handed out before the password changed (or the account went) must not
// become a session afterwards.
TEST_P(SignIn, ATokenFromBeforeAPasswordChangeOrRemovalGetsNoSession) {
  struct Case {
    const char* email;
    std::function<void(const char* email)> change;
  };
  const Case cases[] = {
      {"passwd@example.com",
       [&](const char* email) {
         const auto hash = server::hash_password("a new password", server::PasswordCost::least());
         ASSERT_TRUE(hash);
         ASSERT_TRUE(storage_->set_password(email, *hash));
       }},
      {"remove@example.com", [&](const char* email) { ASSERT_TRUE(storage_->remove_user(email)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    ASSERT_TRUE(accounts_->add_user(c.email, kPassword));
    const std::string token = token_of(form(c.email));
    c.change(c.email);
    const server::Exchanged late = exchange(token);
    EXPECT_EQ(late.answer.status, 401);
    EXPECT_EQ(late.answer.error, Message::bad_token);
    EXPECT_TRUE(late.session.empty());
    EXPECT_EQ(rows_in("sign_in_tokens"), 0);
  }
}

TEST_P(SignIn, SessionsAndTokensAreStoredOnlyAsHashes) {
  const std::string token = token_of(form());
  const std::string session = exchange(token).session;
  const std::string database = everything_stored();
  EXPECT_EQ(database.find(token), std::string::npos);
  EXPECT_EQ(database.find(session), std::string::npos);
  EXPECT_EQ(database.find(kPassword), std::string::npos);
  EXPECT_NE(database.find(server::token_hash(session)), std::string::npos);
}

TEST_P(SignIn, SignUpWhenOpen) {
  auto created =
      server::Accounts::create(*storage_, true, clock_.clock(), server::PasswordCost::least());
  ASSERT_TRUE(created);
  server::Accounts& open = **created;
  server::SignInForm signup = form("new@example.com", "long enough");
  signup.signup = true;
  auto outcome = open.sign_in(signup, "10.0.0.2");
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
  EXPECT_TRUE(storage_->user_by_email("new@example.com")->has_value());

  // Taken email, short password: refused, and nothing changes for the existing account.
  signup.password = "another password";
  EXPECT_EQ(std::get<server::Refusal>(open.sign_in(signup, "10.0.0.2")).message,
            Message::signup_refused);
  signup.email = "short@example.com";
  signup.password = "short";
  EXPECT_EQ(std::get<server::Refusal>(open.sign_in(signup, "10.0.0.2")).message,
            Message::signup_refused);
  EXPECT_FALSE(storage_->user_by_email("short@example.com")->has_value());
}

TEST(PreferredLanguage, ChineseUnlessEnglishWeighsMore) {
  struct Case {
    const char* header;
    server::Language expected;
  };
  const Case cases[] = {
      {"", server::Language::zh},
      {"fr-FR", server::Language::zh},
      {"en", server::Language::en},
      {"en-US,en;q=0.9", server::Language::en},
      {"zh-CN,zh;q=0.9,en;q=0.8", server::Language::zh},
      {"en;q=0.5, zh-TW;q=0.6", server::Language::zh},
      {"de, EN-gb;q=0.7", server::Language::en},
      {"zh, en", server::Language::zh},
      {"english", server::Language::zh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(server::preferred_language(c.header), c.expected);
  }
}

}  // namespace
}  // namespace lanjian::testing
