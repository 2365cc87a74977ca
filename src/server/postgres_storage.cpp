/*
 * Implements the shared Storage on PostgreSQL through libpq, over a pool of connections that each
 * call leases and that goes back to the pool only if it ends healthy and idle. Every statement
 * runs through query(), which records a failure's SQLSTATE on the session. Writes go through
 * transaction() at SERIALIZABLE or read_committed(); both hand their work to try_once, which
 * begins, runs the work, then commits or rolls back, and decides from that SQLSTATE whether to try
 * again. transaction() sleeps a random, growing wait between tries and then fails as storage_busy,
 * while read_committed() retries at once and returns the last failure. open() migrates the schema
 * under an advisory lock before the storage is handed out.
 */
#include "server/postgres_storage.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <initializer_list>
#include <random>
#include <thread>

#include "base/error_words.h"
#include "server/schema_migration.h"
#include "server/sql_queries.h"

namespace lanjian::server {

// A failed statement's SQLSTATE is kept here, beside the failure's text (all that a Result
// carries), so that the runner of a transaction decides on a retry from the state PostgreSQL
// reported and never from a message.
struct PostgresSession {
  // Borrowed from the Lease's Connection, which owns it and outlives this session.
  PGconn* connection;
  // The SQLSTATE of the statement that failed last; empty when none has, or when the failure
  // came with no result to read it from (a lost connection).
  std::string failed_state;
};

namespace {

// Lets Rows free each PGresult on every return path, including after a failed status.
struct RowsCloser {
  void operator()(PGresult* rows) const { PQclear(rows); }
};
using Rows = std::unique_ptr<PGresult, RowsCloser>;

// Serialization failure, deadlock, and a key inserted by a transaction that committed first
// (two pushes of one operation at once): each is settled by running the transaction again.
constexpr std::array<std::string_view, 3> kRetryStates = {"40001", "40P01", "23505"};
// Tries before a write gives up as busy. The waits between them are drawn at random up to a
// bound that doubles from 2 ms to at most 250 ms, so that transactions that collided do not
// collide again in step; a write that gives up has waited about 0.4 s (at most 0.75 s).
constexpr int kAttempts = 10;
constexpr auto kFirstWait = std::chrono::milliseconds(2);
constexpr auto kLongestWait = std::chrono::milliseconds(250);
// Taken by the transaction that migrates, so that servers starting at once on one database
// migrate it one after the other (the later ones then find nothing left to do). The key is
// any number no other program on the database uses: "lanjian" in ASCII.
constexpr const char* kTakeMigrationLock = "SELECT pg_advisory_xact_lock(30506424344338798)";

// Runs one statement with text parameters. A failure's text names its SQLSTATE for the
// operator; the session keeps it for the runner of the transaction.
Result<Rows> query(PostgresSession& session, const char* sql,
                   std::initializer_list<std::string_view> parameters = {}) {
  // The parameters are copied into owned strings because a string_view need not end in a null byte
  // and libpq reads C strings; `values` points into `texts`, so both must outlive the PQexecParams
  // call.
  std::vector<std::string> texts(parameters.begin(), parameters.end());
  std::vector<const char*> values;
  values.reserve(texts.size());
  for (const std::string& text : texts) values.push_back(text.c_str());
  // Null types let the server infer each parameter's type, null lengths and formats send every
  // parameter as text, and the final 0 asks for text results, which text() relies on.
  Rows rows(PQexecParams(session.connection, sql, static_cast<int>(values.size()), nullptr,
                         values.data(), nullptr, nullptr, 0));
  // A null result, where libpq produced none, is treated like a fatal error.
  const ExecStatusType status = rows ? PQresultStatus(rows.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return rows;
  // Only failures write failed_state, so a later success leaves an earlier failure's state in
  // place; try_once clears it before the work runs for that reason.
  const char* state = rows ? PQresultErrorField(rows.get(), PG_DIAG_SQLSTATE) : nullptr;
  session.failed_state = state ? state : "";
  std::string message = "SQLSTATE " + (state ? session.failed_state : std::string("?????")) + ": " +
                        PQerrorMessage(session.connection);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return fail_text(std::move(message));
}

// An empty state is never in the list, so failures without a SQLSTATE and failures the work raised
// itself are not retried.
bool retryable(std::string_view state) {
  return std::find(kRetryStates.begin(), kRetryStates.end(), state) != kRetryStates.end();
}

// The wait before try `attempt` + 1: at random up to a bound that doubles with each try.
std::chrono::microseconds backoff(int attempt) {
  // One generator per thread, seeded once, so concurrent retries need no lock and do not share a
  // sequence.
  thread_local std::minstd_rand random(std::random_device{}());
  // With kFirstWait 2 ms: attempt 1 gives a bound of 2 ms, attempt 3 gives 2 << 2 = 8 ms, and
  // attempt 8 would give 256 ms, capped to 250. The shift stops at 16 so it cannot overflow for
  // large attempt numbers.
  const auto bound = std::min<std::chrono::microseconds>(
      kFirstWait * (1 << std::min(attempt - 1, 16)), kLongestWait);
  return std::chrono::microseconds(
      std::uniform_int_distribution<std::int64_t>(0, bound.count())(random));
}

// The field's length comes from PQgetlength, so the bytes are taken as stored; libpq returns an
// empty string for a NULL field.
std::string text(const Rows& rows, int row, int column) {
  return std::string(PQgetvalue(rows.get(), row, column),
                     static_cast<std::size_t>(PQgetlength(rows.get(), row, column)));
}

// Takes the first column of the first row; no rows gives an empty optional, and a failure passes
// through unchanged.
Result<std::optional<std::string>> first_text(Result<Rows> rows) {
  if (!rows) return rows.failure();
  if (PQntuples(rows->get()) == 0) return std::optional<std::string>();
  return std::optional<std::string>(text(*rows, 0, 0));
}

// The statement must select the user's three fields in the order User's first three members take
// them.
Result<std::optional<User>> first_user(Result<Rows> rows) {
  if (!rows) return rows.failure();
  if (PQntuples(rows->get()) == 0) return std::optional<User>();
  return std::optional<User>(User{text(*rows, 0, 0), text(*rows, 0, 1), text(*rows, 0, 2)});
}

// Adapts PromptTransaction to a session that in_transaction has already put inside a transaction;
// none of its methods begins or commits anything, and each runs one statement.
class PostgresPromptTransaction final : public PromptTransaction {
 public:
  explicit PostgresPromptTransaction(PostgresSession& connection) : connection_(connection) {}

  Result<std::optional<std::string>> acknowledgement(std::string_view user,
                                                     std::string_view operation) override {
    return first_text(query(connection_, sql::kAcknowledgement, {user, operation}));
  }
  Result<void> add_acknowledgement(std::string_view user, std::string_view operation,
                                   std::string_view prompt_id, std::string_view acknowledgement,
                                   std::int64_t acknowledged_at) override {
    // The list follows the statement's placeholders, which put the acknowledgement before
    // prompt_id, unlike the method's own arguments.
    TRY(query(connection_, sql::kAddAcknowledgement,
              {user, operation, acknowledgement, prompt_id, std::to_string(acknowledged_at)}));
    return {};
  }
  Result<std::optional<std::string>> prompt(std::string_view user, std::string_view id) override {
    return first_text(query(connection_, sql::kPrompt, {user, id}));
  }
  Result<void> put_prompt(std::string_view user, std::string_view id,
                          std::string_view data) override {
    TRY(query(connection_, sql::kPutPrompt, {user, id, data}));
    return {};
  }
  Result<void> advance_revision(std::string_view user, std::int64_t now) override {
    // The time comes before the user here, matching the statement's placeholders.
    TRY(query(connection_, sql::kAdvanceRevision, {std::to_string(now), user}));
    return {};
  }
  Result<std::int64_t> prompt_count(std::string_view user) override {
    TRY_ASSIGN(const auto count, first_text(query(connection_, sql::kPromptCount, {user})));
    // An account with no row counts as 0 prompts.
    return std::stoll(count.value_or("0"));
  }

  // Forgetting acknowledgements.
  Result<void> forget_older_acknowledgements(std::string_view user, std::string_view prompt_id,
                                             std::int64_t kept) override {
    TRY(query(connection_, sql::kForgetOlderAcknowledgements,
              {user, prompt_id, std::to_string(kept)}));
    return {};
  }
  Result<void> forget_acknowledgements_before(std::string_view user, std::int64_t before,
                                              std::int64_t at_most) override {
    TRY(query(connection_, sql::kForgetAcknowledgementsBefore,
              {user, std::to_string(before), std::to_string(at_most)}));
    return {};
  }

 private:
  PostgresSession& connection_;
};

// Migrating, inside the transaction open() runs it in (which holds kTakeMigrationLock).
class PostgresMigration final : public MigrationConnection {
 public:
  explicit PostgresMigration(PostgresSession& connection) : connection_(connection) {}

  // The optional number is bound as $1, sent as its decimal text.
  Result<void> run(const char* sql, std::optional<std::int64_t> parameter) override {
    if (parameter) {
      TRY(query(connection_, sql, {std::to_string(*parameter)}));
    } else {
      TRY(query(connection_, sql));
    }
    return {};
  }
  // An empty result gives an empty optional rather than a failure.
  Result<std::optional<std::int64_t>> number(const char* sql) override {
    TRY_ASSIGN(const auto found, first_text(query(connection_, sql)));
    if (!found) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(std::stoll(*found));
  }
  // The lookup is limited to current_schema(), so a table of that name in another schema does not
  // count.
  Result<bool> has_column(const char* table, const char* column) override {
    TRY_ASSIGN(const auto found,
               first_text(query(connection_,
                                "SELECT 1 FROM information_schema.columns WHERE "
                                "table_schema=current_schema() AND table_name=$1 AND "
                                "column_name=$2",
                                {table, column})));
    return found.has_value();
  }

 private:
  PostgresSession& connection_;
};

// One try of `work` in a transaction opened by `begin`: committed when it succeeds, rolled
// back when it fails, with whether the database's failure asks for another try.
struct Try {
  // The try's outcome: success only when both the work and COMMIT succeeded.
  Result<void> done;
  // True only when the failure's SQLSTATE is in kRetryStates.
  bool again = false;
};

// A failed BEGIN is returned without a retry, since nothing ran.
Try try_once(PostgresSession& session, const char* begin,
             const std::function<Result<void>(PostgresSession&)>& work) {
  if (auto begun = query(session, begin); !begun) return Try{begun.failure(), false};
  // Cleared after BEGIN so that only the work's statements or the COMMIT decide on a retry.
  session.failed_state.clear();
  Result<void> done = work(session);
  if (done) {
    auto committed = query(session, "COMMIT");
    if (committed) return Try{{}, false};
    done = committed.failure();
  }
  // Read before the ROLLBACK, because a failing ROLLBACK would overwrite failed_state through
  // query().
  const bool again = retryable(session.failed_state);
  // The ROLLBACK's outcome is discarded; if the connection is left broken or not idle, the Lease
  // destructor drops it rather than pooling it.
  static_cast<void>(query(session, "ROLLBACK"));
  return Try{std::move(done), again};
}

}  // namespace

// Owns a pooled connection for one call; `session_` points at the same PGconn, so it must not
// outlive `connection_`.
class PostgresStorage::Lease {
 public:
  Lease(PostgresStorage& storage, Connection connection)
      : storage_(&storage), connection_(std::move(connection)), session_{connection_.get(), {}} {}
  // Needed to return a Lease inside a Result; the moved-from Connection is null, so its destructor
  // gives nothing back.
  Lease(Lease&& other) noexcept
      : storage_(other.storage_),
        connection_(std::move(other.connection_)),
        session_(std::move(other.session_)) {}
  Lease& operator=(Lease&&) = delete;
  // Pooling only idle, OK connections keeps a half-finished transaction or a dead socket out of
  // the next lease; any other connection is closed by Connection's deleter.
  ~Lease() {
    // A broken connection is dropped; the next lease opens a new one.
    if (connection_ && PQstatus(connection_.get()) == CONNECTION_OK &&
        PQtransactionStatus(connection_.get()) == PQTRANS_IDLE) {
      storage_->give_back(std::move(connection_));
    }
  }
  PostgresSession& session() { return session_; }

 private:
  // A pointer to the storage, which must outlive every lease it hands out.
  PostgresStorage* storage_;
  Connection connection_;
  PostgresSession session_;
};

// If migration fails, the storage and its connection are destroyed and the failure is returned; on
// success the connection used is already back in the pool.
Result<std::unique_ptr<PostgresStorage>> PostgresStorage::open(const std::string& url) {
  std::unique_ptr<PostgresStorage> storage(new PostgresStorage(url));
  TRY(storage->read_committed([](PostgresSession& connection) -> Result<void> {
    // An advisory transaction lock is released when the transaction commits or rolls back, so each
    // try holds it only for its own duration.
    TRY(query(connection, kTakeMigrationLock));
    PostgresMigration migration(connection);
    return migrate(migration, epoch_ms(system_now()));
  }));
  return storage;
}

// The pool is last-in first-out. The mutex guards only the pop, so opening a new connection does
// not block other requests; because every healthy connection is given back, the pool grows to the
// most leases held at once.
Result<PostgresStorage::Lease> PostgresStorage::lease() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      Connection connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(connection));
    }
  }
  // libpq returns null from PQconnectdb only when it cannot allocate, hence the message below.
  Connection connection(PQconnectdb(url_.c_str()));
  if (!connection || PQstatus(connection.get()) != CONNECTION_OK) {
    std::string message = connection ? PQerrorMessage(connection.get()) : "out of memory";
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return fail_text("PostgreSQL: " + message);
  }
  // Notices ("relation already exists, skipping") are not for the operator's terminal.
  PQsetNoticeProcessor(
      connection.get(), [](void*, const char*) {}, nullptr);
  return Lease(*this, std::move(connection));
}

// Called only from the Lease destructor, possibly from many threads at once.
void PostgresStorage::give_back(Connection connection) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(connection));
}

// All tries share one leased connection. A non-retryable outcome returns at once; after the tenth
// retryable failure the call fails as storage_busy with text like "10 tries: " plus the last
// failure's description. Nine waits come between ten tries.
Result<void> PostgresStorage::transaction(
    const std::function<Result<void>(PostgresSession&)>& work) {
  TRY_ASSIGN(Lease connection, lease());
  for (int attempt = 1;; ++attempt) {
    auto [done, again] = try_once(connection.session(), "BEGIN ISOLATION LEVEL SERIALIZABLE", work);
    if (!again) return done;
    if (attempt == kAttempts) {
      return fail(ErrorCode::storage_busy,
                  std::to_string(kAttempts) + " tries: " + describe(done.error()));
    }
    std::this_thread::sleep_for(backoff(attempt));
  }
}

// The email check and the insert share one SERIALIZABLE transaction, so of two concurrent adds of
// one email the loser fails on serialization or on 23505, runs again and then finds the email
// taken.
Result<void> PostgresStorage::add_user(const User& user) {
  return transaction([&](PostgresSession& connection) -> Result<void> {
    TRY_ASSIGN(const auto taken, first_text(query(connection, sql::kEmailTaken, {user.email})));
    // This failure carries no SQLSTATE, so it is rolled back and not retried.
    if (taken) return fail(ErrorCode::email_taken);
    TRY(query(connection, sql::kAddUser, {user.id, user.email, user.password_hash}));
    return {};
  });
}

// A single statement, run without an explicit transaction.
Result<std::optional<User>> PostgresStorage::user_by_email(std::string_view email) {
  TRY_ASSIGN(Lease connection, lease());
  return first_user(query(connection.session(), sql::kUserByEmail, {email}));
}

Result<std::optional<User>> PostgresStorage::user_by_id(std::string_view id) {
  TRY_ASSIGN(Lease connection, lease());
  return first_user(query(connection.session(), sql::kUserById, {id}));
}

// Every row maps columns 0 to 2 onto a User, as first_user does.
Result<std::vector<User>> PostgresStorage::users() {
  TRY_ASSIGN(Lease connection, lease());
  TRY_ASSIGN(const Rows rows, query(connection.session(), sql::kUsers));
  std::vector<User> all;
  all.reserve(static_cast<std::size_t>(PQntuples(rows.get())));
  for (int row = 0; row < PQntuples(rows.get()); ++row) {
    all.push_back(User{text(rows, row, 0), text(rows, row, 1), text(rows, row, 2)});
  }
  return all;
}

// changed is reassigned on each try, so only the committed try's count is returned.
Result<bool> PostgresStorage::set_password(std::string_view email, std::string_view password_hash) {
  bool changed = false;
  TRY(transaction([&](PostgresSession& connection) -> Result<void> {
    TRY_ASSIGN(const Rows updated, query(connection, sql::kSetPassword, {password_hash, email}));
    // PQcmdTuples is the affected-row count as text; "0" means no user has that email, yet the
    // access-ending statements still run.
    changed = std::string_view(PQcmdTuples(updated.get())) != "0";
    for (const char* taken_back : sql::kEndAccessOfEmail) {
      TRY(query(connection, taken_back, {email}));
    }
    return {};
  }));
  return changed;
}

// The rows owned through the email are removed before the user row, inside the same transaction.
Result<bool> PostgresStorage::remove_user(std::string_view email) {
  bool removed = false;
  TRY(transaction([&](PostgresSession& connection) -> Result<void> {
    for (const char* owned : sql::kRemoveOwnedByEmail) TRY(query(connection, owned, {email}));
    TRY_ASSIGN(const Rows deleted, query(connection, sql::kRemoveUser, {email}));
    removed = std::string_view(PQcmdTuples(deleted.get())) != "0";
    return {};
  }));
  return removed;
}

Result<void> PostgresStorage::add_sign_in_token(std::string_view token_hash,
                                                std::string_view user_id, std::int64_t expires_at) {
  return transaction([&](PostgresSession& connection) -> Result<void> {
    // Expired tokens go whenever a new one comes, so the table stays small.
    TRY(query(connection, sql::kRemoveExpiredTokens,
              {std::to_string(expires_at - kSignInTokenLifetimeMs)}));
    TRY(query(connection, sql::kAddToken, {token_hash, user_id, std::to_string(expires_at)}));
    return {};
  });
}

// The token is taken in a transaction, so two concurrent takes of one token cannot both read it.
Result<std::optional<std::string>> PostgresStorage::take_sign_in_token(std::string_view token_hash,
                                                                       std::int64_t now) {
  std::optional<std::string> user;
  TRY(transaction([&](PostgresSession& connection) -> Result<void> {
    // Reset on each try so that a retried try does not return a user found by an earlier one.
    user.reset();
    TRY_ASSIGN(const Rows taken, query(connection, sql::kTakeToken, {token_hash}));
    // A token expiring exactly at `now` is still accepted; a missing or expired token yields no
    // user.
    if (PQntuples(taken.get()) == 1 && std::stoll(text(taken, 0, 1)) >= now) {
      user = text(taken, 0, 0);
    }
    return {};
  }));
  return user;
}

Result<void> PostgresStorage::add_session(std::string_view session_hash, std::string_view user_id,
                                          std::int64_t created_at) {
  return transaction([&](PostgresSession& connection) -> Result<void> {
    // At most kIdleSessionsRemovedPerSession sessions idle since before created_at minus
    // kSessionIdleLimitMs go per new session, keeping each sign-in's cost bounded.
    TRY(query(connection, sql::kRemoveIdleSessions,
              {std::to_string(created_at - kSessionIdleLimitMs),
               std::to_string(kIdleSessionsRemovedPerSession)}));
    TRY(query(connection, sql::kAddSession, {session_hash, user_id, std::to_string(created_at)}));
    return {};
  });
}

// One statement each, outside a transaction: a session's use recorded twice at once, or
// its end racing its use, leaves the same outcome in any order.
Result<std::optional<User>> PostgresStorage::session_user(std::string_view session_hash,
                                                          std::int64_t now) {
  // Columns 0 to 2 are the user, 3 the session's creation time and 4 its last use.
  TRY_ASSIGN(Lease connection, lease());
  TRY_ASSIGN(const Rows rows, query(connection.session(), sql::kSessionUser, {session_hash}));
  if (PQntuples(rows.get()) == 0) return std::optional<User>();
  const std::int64_t created_at = std::stoll(text(rows, 0, 3));
  const std::int64_t last_used_at = std::stoll(text(rows, 0, 4));
  // A dead session is deleted on sight and reported as no user.
  if (!session_alive(created_at, last_used_at, now)) {
    TRY(query(connection.session(), sql::kRemoveSession, {session_hash}));
    return std::optional<User>();
  }
  // The use is written only when session_use_due allows it, so most reads of a session write
  // nothing.
  if (session_use_due(last_used_at, now)) {
    TRY(query(connection.session(), sql::kRecordSessionUse, {std::to_string(now), session_hash}));
  }
  return std::optional<User>(User{text(rows, 0, 0), text(rows, 0, 1), text(rows, 0, 2)});
}

Result<void> PostgresStorage::remove_session(std::string_view session_hash) {
  return transaction([&](PostgresSession& connection) -> Result<void> {
    TRY(query(connection, sql::kRemoveSession, {session_hash}));
    return {};
  });
}

// An account with no revision row reads as revision 0.
Result<std::int64_t> PostgresStorage::account_revision(std::string_view user) {
  TRY_ASSIGN(Lease connection, lease());
  TRY_ASSIGN(const auto revision,
             first_text(query(connection.session(), sql::kAccountRevision, {user})));
  return std::stoll(revision.value_or("0"));
}

Result<std::vector<StoredPrompt>> PostgresStorage::prompts_after(std::string_view user,
                                                                 std::string_view after,
                                                                 std::size_t limit) {
  TRY_ASSIGN(Lease connection, lease());
  // The limit is bound as text like every other parameter.
  TRY_ASSIGN(const Rows rows,
             query(connection.session(), sql::kPromptsAfter, {user, after, std::to_string(limit)}));
  std::vector<StoredPrompt> page;
  page.reserve(static_cast<std::size_t>(PQntuples(rows.get())));
  for (int row = 0; row < PQntuples(rows.get()); ++row) {
    page.push_back(StoredPrompt{text(rows, row, 0), text(rows, row, 1)});
  }
  return page;
}

// `work` may be called again after a retryable failure, so anything it does outside the
// transaction must be safe to repeat.
Result<void> PostgresStorage::in_transaction(
    const std::function<Result<void>(PromptTransaction&)>& work) {
  return transaction([&](PostgresSession& connection) {
    PostgresPromptTransaction steps(connection);
    return work(steps);
  });
}

// --- Sign-in limits and the server's secret ---------------------------------------------

Result<void> PostgresStorage::read_committed(
    const std::function<Result<void>(PostgresSession&)>& work) {
  // No wait between tries, and the tenth retryable failure is returned as it is, not as
  // storage_busy.
  TRY_ASSIGN(Lease connection, lease());
  for (int attempt = 1;; ++attempt) {
    auto [done, again] =
        try_once(connection.session(), "BEGIN ISOLATION LEVEL READ COMMITTED", work);
    if (!again || attempt == kAttempts) return done;
  }
}

// One row of two numbers per counter, in the counters' order.
Result<std::vector<AttemptCount>> PostgresStorage::count_attempts(
    const std::vector<AttemptCounter>& counters, std::int64_t now) {
  std::vector<AttemptCount> counts;
  TRY(read_committed([&](PostgresSession& connection) -> Result<void> {
    // Cleared on each try so that a retry does not append to counts from a rolled-back try.
    counts.clear();
    for (const AttemptCounter& counter : counters) {
      TRY_ASSIGN(const Rows counted,
                 query(connection, sql::kCountAttempt,
                       {counter.scope, counter.subject, std::to_string(now + counter.window_ms),
                        std::to_string(now)}));
      // A count with no row is a failure without a SQLSTATE, so it is not retried.
      if (PQntuples(counted.get()) != 1)
        return fail_text("sign_in_attempts: the count returned no row");
      counts.push_back(
          AttemptCount{std::stoll(text(counted, 0, 0)), std::stoll(text(counted, 0, 1))});
    }
    return {};
  }));
  return counts;
}

// Each counter is one statement; a failure of any of them rolls back all of them.
Result<void> PostgresStorage::take_back_attempts(const std::vector<AttemptCounter>& counters,
                                                 std::int64_t now) {
  return read_committed([&](PostgresSession& connection) -> Result<void> {
    for (const AttemptCounter& counter : counters) {
      TRY(query(connection, sql::kTakeBackAttempt,
                {counter.scope, counter.subject, std::to_string(now)}));
    }
    return {};
  });
}

Result<void> PostgresStorage::add_known_address(std::string_view user_id, std::string_view address,
                                                std::int64_t when) {
  return read_committed([&](PostgresSession& connection) -> Result<void> {
    TRY(query(connection, sql::kAddKnownAddress, {user_id, address, std::to_string(when)}));
    return {};
  });
}

// A single read outside any transaction; any matching row means the address is known.
Result<bool> PostgresStorage::known_address(std::string_view user_id, std::string_view address,
                                            std::int64_t since) {
  TRY_ASSIGN(Lease connection, lease());
  TRY_ASSIGN(const Rows rows, query(connection.session(), sql::kKnownAddress,
                                    {user_id, address, std::to_string(since)}));
  return PQntuples(rows.get()) > 0;
}

// Attempts are pruned by `now` and addresses by `known_since`, in one transaction.
Result<void> PostgresStorage::prune_sign_in_records(std::int64_t now, std::int64_t known_since) {
  return read_committed([&](PostgresSession& connection) -> Result<void> {
    TRY(query(connection, sql::kPruneAttempts, {std::to_string(now)}));
    TRY(query(connection, sql::kPruneAddresses, {std::to_string(known_since)}));
    return {};
  });
}

// The candidate is offered and the stored value read back in the same transaction, so the caller
// gets whatever is stored under `name`, which need not be the candidate.
Result<std::string> PostgresStorage::server_secret(std::string_view name,
                                                   std::string_view candidate) {
  std::optional<std::string> value;
  TRY(read_committed([&](PostgresSession& connection) -> Result<void> {
    TRY(query(connection, sql::kKeepSecret, {name, candidate}));
    TRY_ASSIGN(value, first_text(query(connection, sql::kSecret, {name})));
    return {};
  }));
  // Reached only when the read-back found no row, which is returned as a failure.
  if (!value) return fail_text("server_secrets: the secret was not kept");
  return *value;
}

}  // namespace lanjian::server
