#pragma once

// What the service keeps: accounts, one-time sign-in tokens, sessions, each account's prompts
// and the acknowledgements of its recent operations. One small interface, so SQLite (one
// file, nothing to install) and PostgreSQL (shared by several servers) are interchangeable.
//
// Tokens and sessions are kept only as hashes (`token_hash`, secrets.h); prompts and
// acknowledgements as the JSON text the service answers with.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace lanjian::server {

struct User {
  std::string id;
  std::string email;
  std::string password_hash;

  bool operator==(const User&) const = default;
};

struct StoredPrompt {
  std::string id;
  std::string text;
};

// The steps of one push, all inside one transaction of the storage.
class PromptTransaction {
 public:
  virtual ~PromptTransaction() = default;

  // The acknowledgement stored for the user's operation, when it was seen before.
  [[nodiscard]] virtual Result<std::optional<std::string>> acknowledgement(
      std::string_view user, std::string_view operation) = 0;
  // Keeps the acknowledgement of the user's operation on the prompt `prompt_id`, given at
  // `acknowledged_at` (ms since the epoch).
  [[nodiscard]] virtual Result<void> add_acknowledgement(std::string_view user,
                                                         std::string_view operation,
                                                         std::string_view prompt_id,
                                                         std::string_view text,
                                                         std::int64_t acknowledged_at) = 0;
  // The user's prompt with `id`, as stored.
  [[nodiscard]] virtual Result<std::optional<std::string>> prompt(std::string_view user,
                                                                  std::string_view id) = 0;
  // Inserts or replaces the user's prompt with `id`.
  [[nodiscard]] virtual Result<void> put_prompt(std::string_view user, std::string_view id,
                                                std::string_view text) = 0;
  [[nodiscard]] virtual Result<std::int64_t> prompt_count(std::string_view user) = 0;
  // Moves the user's revision past every one given before (`now`: ms since the epoch); a push
  // that stored a prompt calls it once.
  [[nodiscard]] virtual Result<void> advance_revision(std::string_view user, std::int64_t now) = 0;

  // Forgetting acknowledgements no client will ask for again (the rule is sync.h's).
  // Of the user's prompt `prompt_id`, all but the newest `kept`.
  [[nodiscard]] virtual Result<void> forget_older_acknowledgements(std::string_view user,
                                                                   std::string_view prompt_id,
                                                                   std::int64_t kept) = 0;
  // Of the user's, at most `at_most` given before `before`.
  [[nodiscard]] virtual Result<void> forget_acknowledgements_before(std::string_view user,
                                                                    std::int64_t before,
                                                                    std::int64_t at_most) = 0;
};

// One counter of sign-in attempts (attempt_limiter.h): what kind of counter (`scope`), whose
// attempts it counts (`subject`: an account, an address, both) and its window's length.
struct AttemptCounter {
  std::string scope;
  std::string subject;
  std::int64_t window_ms = 0;
};

// A counter after an attempt was counted: the attempts in its window and when the window ends
// (milliseconds since the epoch).
struct AttemptCount {
  std::int64_t attempts = 0;
  std::int64_t window_end = 0;
};

class Storage {
 public:
  virtual ~Storage() = default;

  // Fails with kEmailTaken when the email has an account.
  [[nodiscard]] virtual Result<void> add_user(const User& user) = 0;
  [[nodiscard]] virtual Result<std::optional<User>> user_by_email(std::string_view email) = 0;
  [[nodiscard]] virtual Result<std::optional<User>> user_by_id(std::string_view id) = 0;
  [[nodiscard]] virtual Result<std::vector<User>> users() = 0;
  // Also ends every session of the account and takes back its unused sign-in tokens. False
  // when no account has the email.
  [[nodiscard]] virtual Result<bool> set_password(std::string_view email,
                                                  std::string_view password_hash) = 0;
  // The account with everything it owns. False when no account has the email.
  [[nodiscard]] virtual Result<bool> remove_user(std::string_view email) = 0;

  // A one-time sign-in token, valid until `expires_at` (milliseconds since the epoch).
  [[nodiscard]] virtual Result<void> add_sign_in_token(std::string_view token_hash,
                                                       std::string_view user_id,
                                                       std::int64_t expires_at) = 0;
  // Removes the token and gives its account when it had not expired at `now`. A token can
  // be taken once, however many ask at the same time.
  [[nodiscard]] virtual Result<std::optional<std::string>> take_sign_in_token(
      std::string_view token_hash, std::int64_t now) = 0;

  // A new session, last used at `created_at`; a few sessions idle past their limit by then
  // are removed, so that the table holds about the live ones.
  [[nodiscard]] virtual Result<void> add_session(std::string_view session_hash,
                                                 std::string_view user_id,
                                                 std::int64_t created_at) = 0;
  // The account of the session when it is alive at `now` (session_alive), its use recorded
  // (at most once per kSessionUseRecordedEveryMs); a session past its limits is removed.
  [[nodiscard]] virtual Result<std::optional<User>> session_user(std::string_view session_hash,
                                                                 std::int64_t now) = 0;
  [[nodiscard]] virtual Result<void> remove_session(std::string_view session_hash) = 0;

  // The user's revision: it names the account's prompts as they stand, moved by every push
  // that stored one (PromptTransaction::advance_revision). Read before the prompts, it names
  // what they were at least: prompts read after it may be newer, never older. 0 for an
  // account without pushes since revisions were kept, or without an account.
  [[nodiscard]] virtual Result<std::int64_t> account_revision(std::string_view user) = 0;

  // The user's prompts, tombstones and conflict copies included, in `id` order: at most
  // `limit` of them whose id comes after `after` ("" for the first).
  [[nodiscard]] virtual Result<std::vector<StoredPrompt>> prompts_after(std::string_view user,
                                                                        std::string_view after,
                                                                        std::size_t limit) = 0;

  // Runs `work` in one transaction: committed when it succeeds, rolled back when it fails,
  // and run again from the start when the database asks for a retry; after a few such tries
  // it fails as busy (storage_busy).
  [[nodiscard]] virtual Result<void> in_transaction(
      const std::function<Result<void>(PromptTransaction&)>& work) = 0;

  // --- Sign-in limits and the server's secret (attempt_limiter.h, accounts.h) --------------
  // Kept in the storage, so that a restart remembers them and every server on one database
  // shares them. Times are milliseconds since the epoch.

  // Counts one attempt on each counter, all in one transaction, and gives each count after
  // it, in order: a counter whose window ended by `now` (or that has none) starts a window of
  // its `window_ms` at one attempt. Two servers counting at once both count.
  [[nodiscard]] virtual Result<std::vector<AttemptCount>> count_attempts(
      const std::vector<AttemptCounter>& counters, std::int64_t now) = 0;
  // Takes one attempt back from each counter whose window is still open at `now` (an attempt
  // that was right, or never checked).
  [[nodiscard]] virtual Result<void> take_back_attempts(const std::vector<AttemptCounter>& counters,
                                                        std::int64_t now) = 0;
  // `address` signed in to the account at `when`.
  [[nodiscard]] virtual Result<void> add_known_address(std::string_view user_id,
                                                       std::string_view address,
                                                       std::int64_t when) = 0;
  // Whether `address` signed in to the account at `since` or later.
  [[nodiscard]] virtual Result<bool> known_address(std::string_view user_id,
                                                   std::string_view address,
                                                   std::int64_t since) = 0;
  // Drops the counters whose window ended by `now` and the addresses last known before
  // `known_since`.
  [[nodiscard]] virtual Result<void> prune_sign_in_records(std::int64_t now,
                                                           std::int64_t known_since) = 0;
  // The secret kept under `name`. When there is none yet, `candidate` becomes it: of several
  // servers starting at once one wins, and all of them read the winner's.
  [[nodiscard]] virtual Result<std::string> server_secret(std::string_view name,
                                                          std::string_view candidate) = 0;
};

// One-time sign-in tokens are good for five minutes.
inline constexpr std::int64_t kSignInTokenLifetimeMs = std::int64_t{5} * 60 * 1000;

// Times are stored as milliseconds since the epoch.
[[nodiscard]] inline std::int64_t epoch_ms(TimePoint time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Session lifetimes: a session ends 30 days after its last use, and a year after it began
// however often it is used. Its last use is written at most once an hour (a write on every
// pull would cost more than an idle limit that is exact to the hour is worth).
inline constexpr std::int64_t kHourMs = std::int64_t{60} * 60 * 1000;
inline constexpr std::int64_t kDayMs = 24 * kHourMs;
inline constexpr std::int64_t kSessionIdleLimitMs = 30 * kDayMs;
inline constexpr std::int64_t kSessionLifetimeMs = 365 * kDayMs;
inline constexpr std::int64_t kSessionUseRecordedEveryMs = kHourMs;
// Sessions found idle past their limit that one new session removes.
inline constexpr std::int64_t kIdleSessionsRemovedPerSession = 100;

[[nodiscard]] inline bool session_alive(std::int64_t created_at, std::int64_t last_used_at,
                                        std::int64_t now) {
  return now - last_used_at <= kSessionIdleLimitMs && now - created_at <= kSessionLifetimeMs;
}
[[nodiscard]] inline bool session_use_due(std::int64_t last_used_at, std::int64_t now) {
  return now - last_used_at >= kSessionUseRecordedEveryMs;
}

// A write the database kept refusing for contention (serialization failures, a lock held by
// another process): trying again later may succeed.
[[nodiscard]] inline bool storage_busy(const Failure& failure) {
  return failure.code == ErrorCode::storage_busy;
}

}  // namespace lanjian::server
