// Signing in: the form's checks, one-time tokens, sessions and sign-out, against a real
// storage; the limits on attempts and on password checks at once, kept in the storage (a
// restart, two servers); the CSRF token only the server makes; the texts' language.

#include "server/accounts.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/sqlite.h"
#include "server/secrets.h"
#include "sqlite_rows.h"
#include "storage_fixture.h"
#include "support/fake_clock.h"

namespace lanjian::testing {
namespace {

using server::Message;

// The return link the forms carry: the auth host of the application's scheme with a 64-character
// lower-case state. Each of the return cases below changes one part of it.
const std::string kReturn = "tavrin://auth?state=" + std::string(64, 'a');
constexpr const char* kPassword = "correct horse";

// Runs on each storage kind through StorageTest. Accounts is created with sign-up off, the fake
// clock and the least password cost, so most checks run fast. carol is added with spaces and
// capitals to show that emails are normalised when stored.
class SignIn : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // When the base skips (storage unavailable) or failed, storage_ must not be used.
    if (IsSkipped() || HasFatalFailure()) return;
    // Sodium must be ready before any password hash or random token is made.
    ASSERT_TRUE(server::sodium_ready());
    auto accounts =
        server::Accounts::create(*storage_, false, clock_.clock(), server::PasswordCost::least());
    ASSERT_TRUE(accounts) << accounts.error();
    accounts_ = std::move(*accounts);
    auto added = accounts_->add_user("  Carol@Example.com ", kPassword);
    ASSERT_TRUE(added) << added.error();
    carol_ = *added;
  }

  // The form as a browser posts it, with the CSRF pair of a page `accounts` served.
  server::SignInForm form(std::string email = "carol@example.com", std::string password = kPassword,
                          const server::Accounts* accounts = nullptr) const {
    // The CSRF pair comes from the Accounts the form is meant for, so a form for another server
    // carries that server's pair.
    const server::CsrfPair csrf = (accounts ? accounts : accounts_.get())->new_csrf();
    return server::SignInForm{std::move(email), std::move(password), kReturn,
                              csrf.field,       csrf.cookie,         false};
  }

  // The refusal of a sign-in, or nothing when it succeeded.
  std::optional<server::Refusal> refusal(const server::SignInForm& signed_in,
                                         std::string_view address = "10.0.0.1",
                                         server::Accounts* accounts = nullptr) {
    auto outcome = (accounts ? accounts : accounts_.get())->sign_in(signed_in, address);
    // sign_in returns a variant of SignedIn or Refusal. Only the refusal is of interest here.
    if (const auto* refused = std::get_if<server::Refusal>(&outcome)) return *refused;
    return std::nullopt;
  }

  // The status a sign-in answers with: 303 for the link to the application.
  int status(const server::SignInForm& signed_in, std::string_view address,
             server::Accounts* accounts = nullptr) {
    const auto refused = refusal(signed_in, address, accounts);
    // 303 stands for success, the redirect to the application.
    return refused ? refused->status : 303;
  }

  // How many sign-in counters the storage holds.
  std::int64_t counters_stored() {
    const std::string sql = "SELECT count(*) FROM sign_in_attempts";
    // PostgreSQL is queried through postgres_text. SQLite is read directly from its file, and -1
    // marks a query that returned no row.
    if (GetParam() == StorageKind::postgresql) return std::stoll(postgres_text(sql));
    const auto rows = sqlite_rows(dir_.path() / "data" / "server.sqlite3", sql);
    return rows.empty() ? -1 : std::stoll(rows[0][0]);
  }

  // Another server's Accounts on `storage` (or this one's after a restart).
  std::unique_ptr<server::Accounts> accounts_on(
      server::Storage& storage, bool allow_signup = false,
      server::PasswordGate::Size gate = server::PasswordGate::Size::for_this_machine()) {
    // Uses the fixture's clock, so windows and expiries on this Accounts move together with those
    // of accounts_.
    auto created = server::Accounts::create(storage, allow_signup, clock_.clock(),
                                            server::PasswordCost::least(), gate);
    EXPECT_TRUE(created) << created.error();
    return created ? std::move(*created) : nullptr;
  }

  // An account whose password takes a real while to check (16 MiB of argon2id), so parallel
  // attempts overlap as they do with the interactive cost.
  void add_slow_account(const std::string& email) {
    // Hashes at 16 MiB on a separate Accounts. Checks of this account's password on any Accounts
    // then take that cost, because it is stored with the hash.
    auto created = server::Accounts::create(*storage_, false, clock_.clock(),
                                            server::PasswordCost{1, std::size_t{16} << 20});
    ASSERT_TRUE(created) << created.error();
    ASSERT_TRUE((*created)->add_user(email, kPassword));
  }

  // The statuses of `forms` sent all at once, each from its address, on `accounts`' servers
  // in turn: how many of each.
  std::map<int, int> burst(const std::vector<std::pair<server::SignInForm, std::string>>& forms,
                           const std::vector<server::Accounts*>& accounts) {
    std::vector<int> statuses(forms.size());
    // Every thread waits at the latch until all have arrived, so the sign-ins start together and
    // their password checks overlap.
    std::latch start(static_cast<std::ptrdiff_t>(forms.size()));
    std::vector<std::thread> threads;
    for (std::size_t at = 0; at < forms.size(); ++at) {
      threads.emplace_back([&, at] {
        start.arrive_and_wait();
        // Form at goes to accounts[at % n]. Each status goes to its own index, so no lock is
        // needed.
        auto outcome = accounts[at % accounts.size()]->sign_in(forms[at].first, forms[at].second);
        const auto* refused = std::get_if<server::Refusal>(&outcome);
        statuses[at] = refused ? refused->status : 303;
      });
    }
    for (std::thread& thread : threads) thread.join();
    std::map<int, int> counted;
    for (int answered : statuses) ++counted[answered];
    return counted;
  }

  // The one-time token of a successful sign-in.
  std::string token_of(const server::SignInForm& signed_in) {
    auto outcome = accounts_->sign_in(signed_in, "10.0.0.1");
    const auto* answer = std::get_if<server::SignedIn>(&outcome);
    if (!answer) {
      ADD_FAILURE() << "refused: " << static_cast<int>(std::get<1>(outcome).message);
      return {};
    }
    EXPECT_EQ(answer->browser_session, "") << "the application's sign-in starts no browser";
    const std::string* link = &answer->location;
    EXPECT_TRUE(link->starts_with(kReturn + "&token=")) << *link;
    // Adding 7 skips the text "&token=" itself.
    const std::string token = link->substr(link->find("&token=") + 7);
    EXPECT_EQ(token.size(), 64u) << "256 random bits";
    return token;
  }

  server::Exchanged exchange(std::string_view token) {
    // The body is the JSON object {"token": ...}, the form the exchange reads.
    return accounts_->exchange(json{{"token", token}}.dump());
  }

  // Starts at sample_time. advance and set drive every window, expiry and idle limit in these
  // tests.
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
  // A real pair for another page: its field does not belong with this form's cookie.
  const server::CsrfPair other_page = accounts_->new_csrf();
  const auto edited = [&](auto edit) {
    server::SignInForm f = form();
    edit(f);
    return f;
  };
  const Case cases[] = {
      {"no CSRF cookie", edited([](auto& f) { f.csrf_cookie.clear(); }), 403, Message::bad_form},
      {"no CSRF field", edited([](auto& f) { f.csrf_field.clear(); }), 403, Message::bad_form},
      {"CSRF field of another page", edited([&](auto& f) { f.csrf_field = other_page.field; }), 403,
       Message::bad_form},
      {"CSRF pair the client made up", edited([](auto& f) { f.csrf_cookie = f.csrf_field = "x"; }),
       403, Message::bad_form},
      {"CSRF cookie echoed as the field", edited([](auto& f) { f.csrf_field = f.csrf_cookie; }),
       403, Message::bad_form},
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
    // The case names are distinct, so each case counts against its own address and the eleven
    // failures do not add up to a limit.
    const auto refused = refusal(c.form, c.name);  // an address per case: no rate limit here
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, c.status);
    EXPECT_EQ(refused->message, c.message);
  }
  EXPECT_FALSE(refusal(form("CAROL@example.com "))) << "the email is matched as accounts are keyed";
}

TEST_P(SignIn, FailuresAreLimitedPerAccountAndAddressAndPerAddress) {
  // Five wrong passwords for one account from one address: each is checked and answered 401.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(status(form("carol@example.com", "guess"), "203.0.113.5"), 401);
  }
  // That address waits now for that account, the right password included, until the window
  // that began with its first failure ends.
  const auto limited = refusal(form(), "203.0.113.5");
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(limited->message, Message::too_many_attempts);
  EXPECT_GT(limited->retry_after_seconds, 0);
  EXPECT_LE(limited->retry_after_seconds, 15 * 60);
  EXPECT_EQ(status(form(), "192.0.2.10"), 303) << "the owner elsewhere is not locked out";
  // Moving the clock 15 minutes ends the window that started with the first failure.
  clock_.advance(std::chrono::minutes(15));
  EXPECT_EQ(status(form(), "203.0.113.5"), 303);

  // One address guessing many accounts is held back too.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(status(form("user" + std::to_string(i) + "@example.com", "guess"), "10.9.9.9"), 401);
  }
  ASSERT_TRUE(accounts_->add_user("dave@example.com", kPassword));
  EXPECT_EQ(status(form("dave@example.com"), "10.9.9.9"), 429);
  EXPECT_EQ(status(form("dave@example.com"), "10.1.1.1"), 303);
  // Refused there, guesses at ever new emails add no counters for them.
  const std::int64_t counters = counters_stored();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(status(form("random" + std::to_string(i) + "@example.com", "guess"), "10.9.9.9"),
              429);
  }
  EXPECT_EQ(counters_stored(), counters);

  // An IPv6 subscriber's network counts as one address: its /64.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(status(form("carol@example.com", "guess"), "2001:db8:1:2::" + std::to_string(i + 1)),
              401);
  }
  EXPECT_EQ(status(form(), "2001:db8:1:2:ffff::9"), 429);
  EXPECT_EQ(status(form(), "2001:db8:1:3::1"), 303);

  // A right password takes back only its own attempt: however right and wrong ones
  // interleave, no more than five wrong ones are checked.
  clock_.advance(std::chrono::minutes(15));
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(status(form("carol@example.com", "guess"), "10.3.3.3"), 401);
  EXPECT_EQ(status(form(), "10.3.3.3"), 303);
  EXPECT_EQ(status(form("carol@example.com", "guess"), "10.3.3.3"), 401);
  EXPECT_EQ(status(form("carol@example.com", "guess"), "10.3.3.3"), 429);
}

// Finding 7: the limit was checked, then the password (~100 ms), then the failure counted,
// so a burst of parallel guesses was checked whole.
TEST_P(SignIn, AParallelBurstChecksAtMostTheLimit) {
  add_slow_account("slow@example.com");
  std::vector<std::pair<server::SignInForm, std::string>> guesses;
  for (int i = 0; i < 16; ++i) {
    guesses.emplace_back(form("slow@example.com", "guess " + std::to_string(i)), "203.0.113.7");
  }
  const std::map<int, int> answered = burst(guesses, {accounts_.get()});
  // All 16 overlap, yet only five passwords are checked: each attempt's place is claimed in the
  // counter before its password is checked.
  EXPECT_EQ(answered, (std::map<int, int>{{401, 5}, {429, 11}})) << "checked: the 401s";
  EXPECT_EQ(status(form("slow@example.com"), "203.0.113.7"), 429)
      << "the right password after the burst waits too";
}

// Finding 8: five failures from anyone locked the owner out, the right password included.
TEST_P(SignIn, TheOwnerStillSignsInAfterAStrangersFailures) {
  const std::string home = "192.0.2.1";
  // The successful sign-in makes home an address the account knows.
  ASSERT_EQ(status(form(), home), 303);  // the owner's address, known from now on

  // A stranger guesses from many addresses, more than the account's limit.
  for (int address = 0; address < 6; ++address) {
    for (int guess = 0; guess < 5; ++guess) {
      status(form("carol@example.com", "guess"), "198.51.100." + std::to_string(address));
    }
  }
  EXPECT_EQ(status(form("carol@example.com", "guess"), "198.51.100.0"), 429);

  // The owner at home is not slowed, typos included.
  EXPECT_EQ(status(form("carol@example.com", "typo"), home), 401);
  EXPECT_EQ(status(form(), home), 303);
  EXPECT_EQ(status(form(), home), 303);

  // Addresses the account does not know share one attempt a minute while it is being guessed
  // (the stranger took this minute's).
  EXPECT_EQ(status(form(), "203.0.113.50"), 429);
  clock_.advance(std::chrono::minutes(1));
  EXPECT_EQ(status(form(), "203.0.113.50"), 303) << "the minute's attempt";
  // A second unknown address in the same minute must wait, but for no more than that minute.
  const auto slowed = refusal(form(), "203.0.113.51");
  ASSERT_TRUE(slowed);
  EXPECT_EQ(slowed->status, 429);
  EXPECT_LE(slowed->retry_after_seconds, 60);
  clock_.advance(std::chrono::minutes(1));
  EXPECT_EQ(status(form(), "203.0.113.51"), 303);
  EXPECT_EQ(status(form(), "203.0.113.51"), 303) << "known now";

  // An address is known for 90 days after its last sign-in.
  clock_.advance(std::chrono::days(91));
  for (int address = 0; address < 3; ++address) {
    for (int guess = 0; guess < 4; ++guess) {
      status(form("carol@example.com", "guess"), "198.51.100." + std::to_string(address));
    }
  }
  EXPECT_EQ(status(form(), home), 429) << "home is unknown again, the minute's attempt taken";
}

// Finding 9: password checks were not bounded (16 at once: 1 GiB), nor were sign-ups.
TEST_P(SignIn, PasswordChecksInFlightNeverExceedTheBound) {
  for (int account = 0; account < 3; ++account) {
    add_slow_account("slow" + std::to_string(account) + "@example.com");
  }
  // Size {2, 64}: at most two checks run, and up to 64 may wait, which is enough for all 24.
  const auto bounded = accounts_on(*storage_, false, {2, 64});
  std::vector<std::pair<server::SignInForm, std::string>> sign_ins;
  // Each sign-in comes from its own address with the right password, spread over the three slow
  // accounts, so no limit applies.
  for (int i = 0; i < 24; ++i) {
    sign_ins.emplace_back(
        form("slow" + std::to_string(i % 3) + "@example.com", kPassword, bounded.get()),
        "10.1.0." + std::to_string(i));
  }
  // The peak is process-wide, so it is reset right before the burst to measure only this burst.
  server::reset_password_work_peak();
  const std::map<int, int> answered = burst(sign_ins, {bounded.get()});
  EXPECT_EQ(answered, (std::map<int, int>{{303, 24}})) << "all wait their turn in the line";
  EXPECT_LE(server::password_work().peak, 2) << "argon2 computations at once";
  // The gate's own peak must reach exactly two, which shows the checks really overlapped up to the
  // bound.
  EXPECT_EQ(bounded->password_gate().peak(), 2u);
}

TEST_P(SignIn, AFullLineIsToldToComeBackAndTheCommandLineIsNot) {
  // Size {1, 0}: one check runs and nobody may wait. Holding the only turn sends every web sign-in
  // away with 503.
  const auto open = accounts_on(*storage_, true, {1, 0});
  server::SignInForm signup = form("new@example.com", "long enough", open.get());
  signup.signup = true;
  {
    const auto held = open->password_gate().enter();
    ASSERT_TRUE(held);
    for (const server::SignInForm& turned_away :
         {form("carol@example.com", kPassword, open.get()),
          form("nobody@example.com", kPassword, open.get()), signup}) {
      const auto busy = refusal(turned_away, "10.0.0.1", open.get());
      ASSERT_TRUE(busy);
      EXPECT_EQ(busy->status, 503);
      EXPECT_EQ(busy->message, Message::sign_in_busy);
      EXPECT_GT(busy->retry_after_seconds, 0);
    }
    EXPECT_TRUE(open->add_user("cli@example.com", kPassword)) << "`user add` is not turned away";
  }
  // What was turned away was not counted.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(status(form("carol@example.com", "guess", open.get()), "10.0.0.1", open.get()), 401);
  }
  EXPECT_EQ(status(form("carol@example.com", kPassword, open.get()), "10.0.0.1", open.get()), 429);
}

TEST_P(SignIn, SignUpsAndSignInsArePerAddressLimited) {
  const auto open = accounts_on(*storage_, true);
  const auto sign_up = [&](const std::string& email, const std::string& address) {
    server::SignInForm signup = form(email, "long enough", open.get());
    signup.signup = true;
    return status(signup, address, open.get());
  };
  // Five sign-ups from one address are allowed. The sixth is refused before any account is made,
  // while another address, or the same one an hour later, gets through.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(sign_up("new" + std::to_string(i) + "@example.com", "203.0.113.9"), 303);
  }
  EXPECT_EQ(sign_up("new5@example.com", "203.0.113.9"), 429);
  EXPECT_FALSE(storage_->user_by_email("new5@example.com")->has_value());
  EXPECT_EQ(sign_up("new5@example.com", "203.0.113.10"), 303);
  clock_.advance(std::chrono::hours(1));
  EXPECT_EQ(sign_up("new6@example.com", "203.0.113.9"), 303);

  // Sign-ins of any outcome, successful ones included: 30 an hour from one address.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(status(form(), "192.0.2.77"), 303) << i;
  EXPECT_EQ(status(form(), "192.0.2.77"), 429);
  EXPECT_EQ(status(form(), "192.0.2.78"), 303);
  clock_.advance(std::chrono::hours(1));
  EXPECT_EQ(status(form(), "192.0.2.77"), 303);
}

// Finding 10: the counters lived in the process.
TEST_P(SignIn, CountersSurviveARestartAndAreSharedByTwoServers) {
  // Three failures, then a new Accounts on the same storage, then two more make five, so the
  // counter was kept in storage.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(status(form("carol@example.com", "guess"), "10.7.7.7"), 401);
  accounts_ = accounts_on(*storage_);  // restarted
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(status(form("carol@example.com", "guess"), "10.7.7.7"), 401);
  EXPECT_EQ(status(form(), "10.7.7.7"), 429);

  // A second server on the same database counts in the same counters.
  const auto database = same_database();
  ASSERT_TRUE(database);
  const auto second = accounts_on(*database);
  EXPECT_EQ(status(form("carol@example.com", kPassword, second.get()), "10.7.7.7", second.get()),
            429);
  // erin has no account. The 3 + 2 failures, split over two servers, add up to the limit of five.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(status(form("erin@example.com", "guess"), "10.8.8.8"), 401);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(status(form("erin@example.com", "guess", second.get()), "10.8.8.8", second.get()),
              401);
  }
  EXPECT_EQ(status(form("erin@example.com", "guess"), "10.8.8.8"), 429);

  // And a burst split between the two is checked no more than the limit.
  add_slow_account("slow@example.com");
  std::vector<std::pair<server::SignInForm, std::string>> guesses;
  for (int i = 0; i < 16; ++i) {
    // For odd i, the form carries second's pair, matching burst's at % 2 that sends odd forms to
    // second.
    guesses.emplace_back(form("slow@example.com", "guess", i % 2 ? second.get() : nullptr),
                         "10.9.0.1");
  }
  EXPECT_EQ(burst(guesses, {accounts_.get(), second.get()}),
            (std::map<int, int>{{401, 5}, {429, 11}}));
}

// Finding 11: any equal cookie and field the client made up passed.
TEST_P(SignIn, OnlyTheServersCsrfPairsPass) {
  const server::CsrfPair first = accounts_->new_csrf();
  const server::CsrfPair second = accounts_->new_csrf();
  // Each pair is fresh and 64 characters long, and the field differs from the cookie, so echoing
  // the cookie as the field never passes.
  EXPECT_NE(first.cookie, second.cookie);
  EXPECT_EQ(first.cookie.size(), 64u);
  EXPECT_EQ(first.field.size(), 64u);
  EXPECT_NE(first.field, first.cookie);

  server::SignInForm forged = form();
  // A well-formed random pair that the server did not make is refused with 403.
  forged.csrf_cookie = forged.csrf_field = server::random_token();
  EXPECT_EQ(status(forged, "10.0.0.1"), 403);

  // Servers on one database share the secret (a restart too); another database's do not.
  const auto database = same_database();
  ASSERT_TRUE(database);
  const auto peer = accounts_on(*database);
  // A form made by one server is accepted by its peer, in both directions.
  EXPECT_EQ(status(form(), "10.0.0.1", peer.get()), 303);
  EXPECT_EQ(status(form("carol@example.com", kPassword, peer.get()), "10.0.0.1"), 303);
  // A separate SQLite database in a temporary directory has its own secret, so it refuses the
  // fixture's pair.
  TempDir elsewhere;
  auto other_database = server::SqliteStorage::open(elsewhere.path());
  ASSERT_TRUE(other_database);
  const auto stranger = accounts_on(**other_database);
  EXPECT_EQ(status(form("carol@example.com", kPassword, stranger.get()), "10.0.0.1"), 403);

  // The __Host- prefix is used only when secure, since browsers accept such a cookie only with
  // Secure and Path=/ and no Domain.
  EXPECT_EQ(server::csrf_cookie_name(true), "__Host-lanjian_csrf");
  EXPECT_EQ(server::csrf_cookie_name(false), "lanjian_csrf");
  EXPECT_EQ(server::csrf_set_cookie("v", true),
            "__Host-lanjian_csrf=v; Path=/; HttpOnly; SameSite=Strict; Secure");
  EXPECT_EQ(server::csrf_set_cookie("v", false),
            "lanjian_csrf=v; Path=/; HttpOnly; SameSite=Strict");
}

TEST_P(SignIn, ATokenIsExchangedOnceForASessionOfItsAccount) {
  const std::string token = token_of(form());
  const server::Exchanged first = exchange(token);
  ASSERT_EQ(first.answer.status, 200);
  EXPECT_EQ(json::parse(first.answer.body),
            json({{"user", {{"email", "carol@example.com"}, {"id", carol_.id}}}}));
  ASSERT_EQ(first.session.size(), 64u);

  // The session is presented as a Bearer header and must resolve to carol.
  const auto user = accounts_->session_user("Bearer " + first.session);
  ASSERT_TRUE(user && *user);
  EXPECT_EQ((*user)->id, carol_.id);

  // The second use of the same token is refused with bad_token and gives no session.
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
  // Bodies that are not well-formed give 400. Well-formed but unknown tokens give 401, including
  // the token's own stored hash.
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
  // The failed exchanges did not consume or lock the real token.
  EXPECT_EQ(exchange(token).answer.status, 200) << "the real token still works";
}

TEST_P(SignIn, ATokenExpiresAfterFiveMinutes) {
  // Both tokens are issued at the same instant. Exactly five minutes later the first still works,
  // and one millisecond after that the second does not.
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

  // An empty header, an empty token, another scheme or a lower-case "bearer" each give a result
  // with no user, not an error.
  for (const char* header : {"", "Bearer ", "Basic abc", "bearer x"}) {
    SCOPED_TRACE(header);
    auto user = accounts_->session_user(header);
    EXPECT_TRUE(user && !*user);
  }

  const auto new_hash = server::hash_password(kPassword, server::PasswordCost::least());
  ASSERT_TRUE(new_hash);
  // The password is changed directly in storage, and that alone ends the remaining session.
  ASSERT_TRUE(storage_->set_password("carol@example.com", *new_hash));
  EXPECT_FALSE(signed_in(second));

  const std::string third = exchange(token_of(form())).session;
  ASSERT_TRUE(storage_->remove_user("carol@example.com"));
  EXPECT_FALSE(signed_in(third));
}

// The library page's sign-in starts a browser session: in the devices' table under their
// limits and their "end every session", but never taken for a device's token, nor one for it.
TEST_P(SignIn, BrowserSessionsAreKeptApartFromDevicesAndEndAlike) {
  const auto browser_session = [&] {
    server::SignInForm browser = form();
    // A browser sign-in has no return link. It answers with location "/" and a browser session
    // instead of a one-time token.
    browser.return_link.clear();
    browser.for_browser = true;
    auto outcome = accounts_->sign_in(browser, "10.0.0.1");
    const auto* answer = std::get_if<server::SignedIn>(&outcome);
    if (!answer) {
      ADD_FAILURE() << "refused: " << static_cast<int>(std::get<1>(outcome).message);
      return std::string();
    }
    EXPECT_EQ(answer->location, "/");
    EXPECT_EQ(answer->browser_session.size(), 64u) << "256 random bits";
    return answer->browser_session;
  };
  const auto browser_in = [&](const std::string& session) {
    // browser_user gives a result holding an optional user. An error fails the test; no user or
    // another user gives false.
    auto user = accounts_->browser_user(session);
    EXPECT_TRUE(user) << user.error();
    return user && user->has_value() && (*user)->id == carol_.id;
  };
  const auto device_in = [&](const std::string& session) {
    auto user = accounts_->session_user("Bearer " + session);
    return user && user->has_value();
  };
  const std::string browser = browser_session();
  const std::string device = exchange(token_of(form())).session;
  EXPECT_TRUE(browser_in(browser));
  EXPECT_TRUE(device_in(device));
  EXPECT_FALSE(device_in(browser)) << "a browser's cookie is no bearer token";
  EXPECT_FALSE(browser_in(device)) << "a device's token is no cookie";
  EXPECT_FALSE(browser_in("")) << "no cookie";

  // The page's CSRF token is the session's own, and not the sign-in form's.
  const std::string other = browser_session();
  // The page's token is derived from the browser session. It matches only that session, never an
  // empty session, and never a sign-in form's pair.
  const std::string token = accounts_->browser_csrf(browser);
  EXPECT_TRUE(accounts_->browser_csrf_matches(browser, token));
  EXPECT_FALSE(accounts_->browser_csrf_matches(other, token));
  EXPECT_FALSE(accounts_->browser_csrf_matches(browser, accounts_->browser_csrf(other)));
  EXPECT_FALSE(accounts_->browser_csrf_matches(browser, ""));
  EXPECT_FALSE(accounts_->browser_csrf_matches("", accounts_->browser_csrf("")));
  const server::CsrfPair form_pair = accounts_->new_csrf();
  EXPECT_FALSE(accounts_->browser_csrf_matches(form_pair.cookie, form_pair.field));

  ASSERT_TRUE(accounts_->end_browser_session(other));
  EXPECT_FALSE(browser_in(other));
  EXPECT_TRUE(browser_in(browser)) << "only the session presented ends";

  const auto new_hash = server::hash_password(kPassword, server::PasswordCost::least());
  ASSERT_TRUE(new_hash);
  ASSERT_TRUE(storage_->set_password("carol@example.com", *new_hash));
  EXPECT_FALSE(browser_in(browser)) << "a new password ends browsers too";

  const std::string idle = browser_session();
  // Idle for 30 days and 1 ms, just past the limit that devices' sessions have too.
  clock_.advance(std::chrono::hours(24 * 30) + std::chrono::milliseconds(1));
  EXPECT_FALSE(browser_in(idle)) << "the devices' idle limit";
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
  // Gives step, 2·step, … below until. For 29 days under 365 that is 12 uses, the last at day 348.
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
  // "Written once": the use at day 1 is written and the one 59 minutes later is not, so the
  // session ends 30 days after day 1. The 29-day case is only 17 days idle at day 365, yet 1 ms
  // later the one-year limit ends it.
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
      // Times are set relative to the session's start and cast to the clock's resolution.
      clock_.set(start + std::chrono::duration_cast<TimePoint::duration>(use));
      ASSERT_TRUE(signed_in(session));
    }
    clock_.set(start + std::chrono::duration_cast<TimePoint::duration>(c.presented));
    EXPECT_EQ(signed_in(session), c.alive);
    if (!c.alive) {
      // The expired session's row is deleted on presentation. Setting the clock back to start then
      // cannot bring it back.
      EXPECT_EQ(rows_in("sessions"), 0) << "an ended session is removed when presented";
      clock_.set(start);
      EXPECT_FALSE(signed_in(session)) << "and stays ended";
    }
    // Removing and re-adding carol clears this case's sessions, so the next case's count of zero
    // rows sees only its own.
    ASSERT_TRUE(storage_->remove_user("carol@example.com"));
    auto added = accounts_->add_user("carol@example.com", kPassword);
    ASSERT_TRUE(added) << added.error();
  }
}

// Sessions nobody presents again go too: a new one removes those idle past the limit.
TEST_P(SignIn, ANewSessionRemovesSessionsIdlePastTheLimit) {
  // idle is made at day 0, recent at day 20, and fresh at day 30 plus 1 ms. Only idle is then past
  // 30 days, so making fresh removes it.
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
    // The token is issued before the change, so the exchange meets the new password or the missing
    // account.
    const std::string token = token_of(form(c.email));
    c.change(c.email);
    const server::Exchanged late = exchange(token);
    EXPECT_EQ(late.answer.status, 401);
    EXPECT_EQ(late.answer.error, Message::bad_token);
    EXPECT_TRUE(late.session.empty());
    // The refused token's row is removed too.
    EXPECT_EQ(rows_in("sign_in_tokens"), 0);
  }
}

TEST_P(SignIn, SessionsAndTokensAreStoredOnlyAsHashes) {
  const std::string token = token_of(form());
  const std::string session = exchange(token).session;
  // everything_stored gives all stored data as text. The plain token, session and password must be
  // absent, and the session's hash present.
  const std::string database = everything_stored();
  EXPECT_EQ(database.find(token), std::string::npos);
  EXPECT_EQ(database.find(session), std::string::npos);
  EXPECT_EQ(database.find(kPassword), std::string::npos);
  EXPECT_NE(database.find(server::token_hash(session)), std::string::npos);
}

TEST_P(SignIn, SignUpWhenOpen) {
  const auto created = accounts_on(*storage_, true);
  ASSERT_TRUE(created);
  server::Accounts& open = *created;
  server::SignInForm signup = form("new@example.com", "long enough", &open);
  signup.signup = true;
  auto outcome = open.sign_in(signup, "10.0.0.2");
  ASSERT_TRUE(std::holds_alternative<server::SignedIn>(outcome));
  EXPECT_TRUE(storage_->user_by_email("new@example.com")->has_value());

  // Taken email, short password: refused, and nothing changes for the existing account.
  signup.password = "another password";
  EXPECT_EQ(std::get<server::Refusal>(open.sign_in(signup, "10.0.0.2")).message,
            Message::signup_refused);
  signup.email = "short@example.com";
  // A five-character password is too short. It is refused and no account is created.
  signup.password = "short";
  EXPECT_EQ(std::get<server::Refusal>(open.sign_in(signup, "10.0.0.2")).message,
            Message::signup_refused);
  EXPECT_FALSE(storage_->user_by_email("short@example.com")->has_value());
}

// A sign-up the storage cannot store fails on the server's side, not the person's: 500 (never
// the refusal of their email and password), logged for the operator, and not counted against
// the address, whose next sign-up goes through once the storage works again.
TEST_P(SignIn, ASignUpTheStorageFailsIsTheServersFailureAndNotCounted) {
  const auto open = accounts_on(*storage_, true);
  const auto run_sql = [&](const std::string& sql) {
    if (GetParam() == StorageKind::postgresql) {
      postgres_text(sql);
      return;
    }
    auto db = open_database((dir_.path() / "data" / "server.sqlite3").string());
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(execute(db->get(), sql.c_str()));
  };
  const auto sign_up = [&](const std::string& email) {
    server::SignInForm signup = form(email, "long enough", open.get());
    signup.signup = true;
    return refusal(signup, "203.0.113.9", open.get());
  };
  // Renaming the users table makes storing a new user fail. Six failures is one more than the five
  // sign-ups an address gets, so counting them would block the next sign-up.
  run_sql("ALTER TABLE users RENAME TO users_away");
  for (int i = 0; i < 6; ++i) {
    ::testing::internal::CaptureStderr();
    const auto refused = sign_up("new" + std::to_string(i) + "@example.com");
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(refused) << i;
    EXPECT_EQ(refused->status, 500);
    EXPECT_EQ(refused->message, Message::internal);
    EXPECT_TRUE(logged.starts_with("lanjian-server: storage: ")) << logged;
  }
  run_sql("ALTER TABLE users_away RENAME TO users");
  EXPECT_EQ(sign_up("new@example.com"), std::nullopt) << "the failures were not counted";
  EXPECT_TRUE(storage_->user_by_email("new@example.com")->has_value());
}

TEST(AddressKey, AnIpv6NetworkIsOneAddress) {
  // IPv4 is kept as it is. IPv6 becomes its /64 in compressed form, so leading zeros go. An
  // IPv4-mapped address becomes the IPv4. Other text is kept, but a 300-character text is replaced
  // by "#" and its hash.
  EXPECT_EQ(server::address_key("203.0.113.5"), "203.0.113.5");
  EXPECT_EQ(server::address_key("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
  EXPECT_EQ(server::address_key("2001:0db8:0001:0002::ffff"), "2001:db8:1:2::/64");
  EXPECT_EQ(server::address_key("::ffff:203.0.113.5"), "203.0.113.5");
  EXPECT_EQ(server::address_key("unix-socket"), "unix-socket");
  const std::string long_text(300, 'x');
  EXPECT_EQ(server::address_key(long_text), "#" + server::token_hash(long_text));
}

TEST(PasswordGate, TurnsInOrderAndAFullLineIsTurnedAway) {
  // Size {1, 2}: one holds the turn and two may wait.
  server::PasswordGate gate({1, 2});
  auto first = gate.enter();
  ASSERT_TRUE(first);
  std::vector<int> order;
  std::mutex order_mutex;
  std::vector<std::thread> line;
  for (int at = 0; at < 2; ++at) {
    line.emplace_back([&, at] {
      const auto turn = gate.enter();
      ASSERT_TRUE(turn);
      std::lock_guard lock(order_mutex);
      order.push_back(at);
    });
    // The next one comes after this one stands in line.
    while (gate.waiting() < static_cast<std::size_t>(at + 1)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // A fourth caller is refused at once instead of blocking.
  EXPECT_FALSE(gate.enter()) << "one runs, two wait: the line is full";
  // Releasing the first turn lets the waiting threads run one at a time, in the order they
  // arrived.
  first.reset();
  for (std::thread& waiting : line) waiting.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  // The peak counts only turns held at once, not those waiting, so it stays at 1.
  EXPECT_EQ(gate.peak(), 1u);
}

TEST(PreferredLanguage, ChineseUnlessEnglishWeighsMore) {
  struct Case {
    const char* header;
    server::Language expected;
  };
  // zh is the default and wins ties ("zh, en" both weigh 1). en wins only by weighing more: 0.5
  // against zh-TW's 0.6 loses, while "EN-gb;q=0.7" with no zh wins, so tags match without regard
  // to case. "english" is not the tag en.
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
