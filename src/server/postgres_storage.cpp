#include "server/postgres_storage.h"

#include <array>
#include <chrono>
#include <initializer_list>
#include <random>
#include <thread>

#include "server/sql_schema.h"

namespace lanjian::server {
namespace {

// Serialization failure, deadlock, and a key inserted by a transaction that committed first
// (two pushes of one operation at once): each is settled by running the transaction again.
constexpr std::array<std::string_view, 3> kRetryStates = {"40001", "40P01", "23505"};
// Tries before a write gives up as busy. The waits between them are drawn at random up to a
// bound that doubles from 2 ms to at most 250 ms, so that transactions that collided do not
// collide again in step; a write that gives up has waited about 0.4 s (at most 0.75 s).
constexpr int kAttempts = 10;
constexpr auto kFirstWait = std::chrono::milliseconds(2);
constexpr auto kLongestWait = std::chrono::milliseconds(250);
constexpr std::string_view kStatePrefix = "SQLSTATE ";

struct RowsCloser {
  void operator()(PGresult* rows) const { PQclear(rows); }
};
using Rows = std::unique_ptr<PGresult, RowsCloser>;

// Runs one statement with text parameters. A failure's text starts with its SQLSTATE.
Result<Rows> query(PGconn* connection, const char* sql,
                   std::initializer_list<std::string_view> parameters = {}) {
  std::vector<std::string> texts(parameters.begin(), parameters.end());
  std::vector<const char*> values;
  values.reserve(texts.size());
  for (const std::string& text : texts) values.push_back(text.c_str());
  Rows rows(PQexecParams(connection, sql, static_cast<int>(values.size()), nullptr, values.data(),
                         nullptr, nullptr, 0));
  const ExecStatusType status = rows ? PQresultStatus(rows.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return rows;
  const char* state = rows ? PQresultErrorField(rows.get(), PG_DIAG_SQLSTATE) : nullptr;
  std::string message =
      std::string(kStatePrefix) + (state ? state : "?????") + ": " + PQerrorMessage(connection);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return fail(std::move(message));
}

bool retryable(const std::string& message) {
  for (std::string_view state : kRetryStates) {
    if (message.starts_with(std::string(kStatePrefix) + std::string(state))) return true;
  }
  return false;
}

// The wait before try `attempt` + 1: at random up to a bound that doubles with each try.
std::chrono::microseconds backoff(int attempt) {
  thread_local std::minstd_rand random(std::random_device{}());
  const auto bound = std::min<std::chrono::microseconds>(
      kFirstWait * (1 << std::min(attempt - 1, 16)), kLongestWait);
  return std::chrono::microseconds(
      std::uniform_int_distribution<std::int64_t>(0, bound.count())(random));
}

std::string text(const Rows& rows, int row, int column) {
  return std::string(PQgetvalue(rows.get(), row, column),
                     static_cast<std::size_t>(PQgetlength(rows.get(), row, column)));
}

Result<std::optional<std::string>> first_text(Result<Rows> rows) {
  if (!rows) return rows.failure();
  if (PQntuples(rows->get()) == 0) return std::optional<std::string>();
  return std::optional<std::string>(text(*rows, 0, 0));
}

Result<std::optional<User>> first_user(Result<Rows> rows) {
  if (!rows) return rows.failure();
  if (PQntuples(rows->get()) == 0) return std::optional<User>();
  return std::optional<User>(User{text(*rows, 0, 0), text(*rows, 0, 1), text(*rows, 0, 2)});
}

class PostgresPromptTransaction final : public PromptTransaction {
 public:
  explicit PostgresPromptTransaction(PGconn* connection) : connection_(connection) {}

  Result<std::optional<std::string>> acknowledgement(std::string_view user,
                                                     std::string_view operation) override {
    return first_text(query(connection_,
                            "SELECT acknowledgement FROM operations "
                            "WHERE user_id=$1 AND operation_id=$2",
                            {user, operation}));
  }
  Result<void> add_acknowledgement(std::string_view user, std::string_view operation,
                                   std::string_view prompt_id, std::string_view acknowledgement,
                                   std::int64_t acknowledged_at) override {
    TRY(query(connection_,
              "INSERT INTO operations(user_id,operation_id,acknowledgement,prompt_id,"
              "acknowledged_at) VALUES($1,$2,$3,$4,$5)",
              {user, operation, acknowledgement, prompt_id, std::to_string(acknowledged_at)}));
    return {};
  }
  Result<std::optional<std::string>> prompt(std::string_view user, std::string_view id) override {
    return first_text(
        query(connection_, "SELECT data FROM prompts WHERE user_id=$1 AND id=$2", {user, id}));
  }
  Result<void> put_prompt(std::string_view user, std::string_view id,
                          std::string_view data) override {
    TRY(query(connection_,
              "INSERT INTO prompts(user_id,id,data) VALUES($1,$2,$3) "
              "ON CONFLICT(user_id,id) DO UPDATE SET data=excluded.data",
              {user, id, data}));
    return {};
  }
  Result<std::int64_t> prompt_count(std::string_view user) override {
    TRY_ASSIGN(
        const auto count,
        first_text(query(connection_, "SELECT count(*) FROM prompts WHERE user_id=$1", {user})));
    return std::stoll(count.value_or("0"));
  }

  // Forgetting acknowledgements.
  Result<void> forget_older_acknowledgements(std::string_view user, std::string_view prompt_id,
                                             std::int64_t kept) override {
    TRY(query(connection_,
              "DELETE FROM operations WHERE user_id=$1 AND operation_id IN "
              "(SELECT operation_id FROM operations WHERE user_id=$1 AND prompt_id=$2 "
              "ORDER BY acknowledged_at DESC, operation_id OFFSET $3)",
              {user, prompt_id, std::to_string(kept)}));
    return {};
  }
  Result<void> forget_acknowledgements_before(std::string_view user, std::int64_t before,
                                              std::int64_t at_most) override {
    TRY(query(connection_,
              "DELETE FROM operations WHERE user_id=$1 AND operation_id IN "
              "(SELECT operation_id FROM operations WHERE user_id=$1 AND acknowledged_at<$2 "
              "LIMIT $3)",
              {user, std::to_string(before), std::to_string(at_most)}));
    return {};
  }

 private:
  PGconn* connection_;
};

// The columns and indexes later releases added, on a database of any earlier one. Two servers
// upgrading at once: the second waits for the first's lock and finds the columns there.
Result<void> add_missing_columns(PGconn* connection, std::int64_t now) {
  for (const AddedColumn& added : kAddedColumns) {
    TRY_ASSIGN(const auto present,
               first_text(query(connection,
                                "SELECT 1 FROM information_schema.columns WHERE "
                                "table_schema=current_schema() AND table_name=$1 AND "
                                "column_name=$2",
                                {added.table, added.column})));
    if (present) continue;
    const std::string alter = std::string("ALTER TABLE ") + added.table +
                              " ADD COLUMN IF NOT EXISTS " + added.column + " " + added.definition;
    TRY(query(connection, alter.c_str()));
    if (!added.fill) continue;
    if (added.fill_takes_time) {
      TRY(query(connection, added.fill, {std::to_string(now)}));
    } else {
      TRY(query(connection, added.fill));
    }
  }
  for (const char* index : kAddedIndexes) TRY(query(connection, index));
  return {};
}

}  // namespace

class PostgresStorage::Lease {
 public:
  Lease(PostgresStorage& storage, Connection connection)
      : storage_(&storage), connection_(std::move(connection)) {}
  Lease(Lease&& other) noexcept
      : storage_(other.storage_), connection_(std::move(other.connection_)) {}
  Lease& operator=(Lease&&) = delete;
  ~Lease() {
    // A broken connection is dropped; the next lease opens a new one.
    if (connection_ && PQstatus(connection_.get()) == CONNECTION_OK &&
        PQtransactionStatus(connection_.get()) == PQTRANS_IDLE) {
      storage_->give_back(std::move(connection_));
    }
  }
  PGconn* get() const { return connection_.get(); }

 private:
  PostgresStorage* storage_;
  Connection connection_;
};

Result<std::unique_ptr<PostgresStorage>> PostgresStorage::open(const std::string& url) {
  std::unique_ptr<PostgresStorage> storage(new PostgresStorage(url));
  TRY(storage->transaction([](PGconn* connection) -> Result<void> {
    for (const char* statement : kSchema) TRY(query(connection, statement));
    return add_missing_columns(connection, epoch_ms(system_now()));
  }));
  return storage;
}

Result<PostgresStorage::Lease> PostgresStorage::lease() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      Connection connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(connection));
    }
  }
  Connection connection(PQconnectdb(url_.c_str()));
  if (!connection || PQstatus(connection.get()) != CONNECTION_OK) {
    std::string message = connection ? PQerrorMessage(connection.get()) : "out of memory";
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return fail("PostgreSQL: " + message);
  }
  // Notices ("relation already exists, skipping") are not for the operator's terminal.
  PQsetNoticeProcessor(
      connection.get(), [](void*, const char*) {}, nullptr);
  return Lease(*this, std::move(connection));
}

void PostgresStorage::give_back(Connection connection) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(connection));
}

Result<void> PostgresStorage::transaction(const std::function<Result<void>(PGconn*)>& work) {
  TRY_ASSIGN(Lease connection, lease());
  for (int attempt = 1;; ++attempt) {
    TRY(query(connection.get(), "BEGIN ISOLATION LEVEL SERIALIZABLE"));
    Result<void> done = work(connection.get());
    if (done) {
      auto committed = query(connection.get(), "COMMIT");
      if (committed) return {};
      done = committed.failure();
    }
    static_cast<void>(query(connection.get(), "ROLLBACK"));
    if (!retryable(done.error())) return done;
    if (attempt == kAttempts) {
      return fail(std::string(kStorageBusy) + " (" + std::to_string(kAttempts) +
                  " tries): " + done.error());
    }
    std::this_thread::sleep_for(backoff(attempt));
  }
}

Result<void> PostgresStorage::add_user(const User& user) {
  return transaction([&](PGconn* connection) -> Result<void> {
    TRY_ASSIGN(const auto taken,
               first_text(query(connection, "SELECT id FROM users WHERE email=$1", {user.email})));
    if (taken) return fail(kEmailTaken);
    TRY(query(connection, "INSERT INTO users(id,email,password_hash) VALUES($1,$2,$3)",
              {user.id, user.email, user.password_hash}));
    return {};
  });
}

Result<std::optional<User>> PostgresStorage::user_by_email(std::string_view email) {
  TRY_ASSIGN(Lease connection, lease());
  return first_user(
      query(connection.get(), "SELECT id,email,password_hash FROM users WHERE email=$1", {email}));
}

Result<std::optional<User>> PostgresStorage::user_by_id(std::string_view id) {
  TRY_ASSIGN(Lease connection, lease());
  return first_user(
      query(connection.get(), "SELECT id,email,password_hash FROM users WHERE id=$1", {id}));
}

Result<std::vector<User>> PostgresStorage::users() {
  TRY_ASSIGN(Lease connection, lease());
  TRY_ASSIGN(const Rows rows,
             query(connection.get(), "SELECT id,email,password_hash FROM users ORDER BY email"));
  std::vector<User> all;
  all.reserve(static_cast<std::size_t>(PQntuples(rows.get())));
  for (int row = 0; row < PQntuples(rows.get()); ++row) {
    all.push_back(User{text(rows, row, 0), text(rows, row, 1), text(rows, row, 2)});
  }
  return all;
}

Result<bool> PostgresStorage::set_password(std::string_view email, std::string_view password_hash) {
  bool changed = false;
  TRY(transaction([&](PGconn* connection) -> Result<void> {
    TRY_ASSIGN(const Rows updated,
               query(connection, "UPDATE users SET password_hash=$1 WHERE email=$2",
                     {password_hash, email}));
    changed = std::string_view(PQcmdTuples(updated.get())) != "0";
    // A token handed out before the change would otherwise become a session after it.
    for (const char* sql :
         {"DELETE FROM sessions WHERE user_id IN (SELECT id FROM users WHERE email=$1)",
          "DELETE FROM sign_in_tokens WHERE user_id IN (SELECT id FROM users WHERE email=$1)"}) {
      TRY(query(connection, sql, {email}));
    }
    return {};
  }));
  return changed;
}

Result<bool> PostgresStorage::remove_user(std::string_view email) {
  bool removed = false;
  TRY(transaction([&](PGconn* connection) -> Result<void> {
    for (const char* sql :
         {"DELETE FROM sessions WHERE user_id IN (SELECT id FROM users WHERE email=$1)",
          "DELETE FROM sign_in_tokens WHERE user_id IN (SELECT id FROM users WHERE email=$1)",
          "DELETE FROM prompts WHERE user_id IN (SELECT id FROM users WHERE email=$1)",
          "DELETE FROM operations WHERE user_id IN (SELECT id FROM users WHERE email=$1)"}) {
      TRY(query(connection, sql, {email}));
    }
    TRY_ASSIGN(const Rows deleted, query(connection, "DELETE FROM users WHERE email=$1", {email}));
    removed = std::string_view(PQcmdTuples(deleted.get())) != "0";
    return {};
  }));
  return removed;
}

Result<void> PostgresStorage::add_sign_in_token(std::string_view token_hash,
                                                std::string_view user_id, std::int64_t expires_at) {
  return transaction([&](PGconn* connection) -> Result<void> {
    const std::string expired = std::to_string(expires_at - kSignInTokenLifetimeMs);
    TRY(query(connection, "DELETE FROM sign_in_tokens WHERE expires_at<$1", {expired}));
    TRY(query(connection,
              "INSERT INTO sign_in_tokens(token_hash,user_id,expires_at) VALUES($1,$2,$3)",
              {token_hash, user_id, std::to_string(expires_at)}));
    return {};
  });
}

Result<std::optional<std::string>> PostgresStorage::take_sign_in_token(std::string_view token_hash,
                                                                       std::int64_t now) {
  std::optional<std::string> user;
  TRY(transaction([&](PGconn* connection) -> Result<void> {
    user.reset();
    TRY_ASSIGN(const Rows taken,
               query(connection,
                     "DELETE FROM sign_in_tokens WHERE token_hash=$1 RETURNING user_id,expires_at",
                     {token_hash}));
    if (PQntuples(taken.get()) == 1 && std::stoll(text(taken, 0, 1)) >= now) {
      user = text(taken, 0, 0);
    }
    return {};
  }));
  return user;
}

Result<void> PostgresStorage::add_session(std::string_view session_hash, std::string_view user_id,
                                          std::int64_t created_at) {
  return transaction([&](PGconn* connection) -> Result<void> {
    TRY(query(connection,
              "DELETE FROM sessions WHERE session_hash IN (SELECT session_hash FROM sessions "
              "WHERE last_used_at<$1 LIMIT $2)",
              {std::to_string(created_at - kSessionIdleLimitMs),
               std::to_string(kIdleSessionsRemovedPerSession)}));
    const std::string at = std::to_string(created_at);
    TRY(query(connection,
              "INSERT INTO sessions(session_hash,user_id,created_at,last_used_at) "
              "VALUES($1,$2,$3,$4)",
              {session_hash, user_id, at, at}));
    return {};
  });
}

// One statement each, outside a transaction: a session's use recorded twice at once, or
// its end racing its use, leaves the same outcome in any order.
Result<std::optional<User>> PostgresStorage::session_user(std::string_view session_hash,
                                                          std::int64_t now) {
  TRY_ASSIGN(Lease connection, lease());
  TRY_ASSIGN(const Rows rows,
             query(connection.get(),
                   "SELECT users.id,users.email,users.password_hash,sessions.created_at,"
                   "sessions.last_used_at FROM sessions JOIN users ON users.id=sessions.user_id "
                   "WHERE sessions.session_hash=$1",
                   {session_hash}));
  if (PQntuples(rows.get()) == 0) return std::optional<User>();
  const std::int64_t created_at = std::stoll(text(rows, 0, 3));
  const std::int64_t last_used_at = std::stoll(text(rows, 0, 4));
  if (!session_alive(created_at, last_used_at, now)) {
    TRY(query(connection.get(), "DELETE FROM sessions WHERE session_hash=$1", {session_hash}));
    return std::optional<User>();
  }
  if (session_use_due(last_used_at, now)) {
    const std::string at = std::to_string(now);
    TRY(query(connection.get(),
              "UPDATE sessions SET last_used_at=$1 WHERE session_hash=$2 AND last_used_at<$1",
              {at, session_hash}));
  }
  return std::optional<User>(User{text(rows, 0, 0), text(rows, 0, 1), text(rows, 0, 2)});
}

Result<void> PostgresStorage::remove_session(std::string_view session_hash) {
  return transaction([&](PGconn* connection) -> Result<void> {
    TRY(query(connection, "DELETE FROM sessions WHERE session_hash=$1", {session_hash}));
    return {};
  });
}

Result<std::vector<StoredPrompt>> PostgresStorage::prompts_after(std::string_view user,
                                                                 std::string_view after,
                                                                 std::size_t limit) {
  TRY_ASSIGN(Lease connection, lease());
  const std::string count = std::to_string(limit);
  TRY_ASSIGN(const Rows rows, query(connection.get(),
                                    "SELECT id,data FROM prompts WHERE user_id=$1 AND id>$2 "
                                    "ORDER BY id LIMIT $3",
                                    {user, after, count}));
  std::vector<StoredPrompt> page;
  page.reserve(static_cast<std::size_t>(PQntuples(rows.get())));
  for (int row = 0; row < PQntuples(rows.get()); ++row) {
    page.push_back(StoredPrompt{text(rows, row, 0), text(rows, row, 1)});
  }
  return page;
}

Result<void> PostgresStorage::in_transaction(
    const std::function<Result<void>(PromptTransaction&)>& work) {
  return transaction([&](PGconn* connection) {
    PostgresPromptTransaction steps(connection);
    return work(steps);
  });
}

// --- Sign-in limits and the server's secret ---------------------------------------------

namespace {

// A counter's window that ended by $3 starts again at $4 with one attempt. Concurrent counts
// of one counter take turns on its row (a serialization failure runs the transaction again).
constexpr const char* kCountAttempt =
    "INSERT INTO sign_in_attempts(scope,subject,window_end,attempts) "
    "VALUES($1,$2,CAST($4 AS BIGINT),1) "
    "ON CONFLICT(scope,subject) DO UPDATE SET "
    "attempts=CASE WHEN sign_in_attempts.window_end<=CAST($3 AS BIGINT) THEN 1 "
    "ELSE sign_in_attempts.attempts+1 END, "
    "window_end=CASE WHEN sign_in_attempts.window_end<=CAST($3 AS BIGINT) "
    "THEN CAST($4 AS BIGINT) ELSE sign_in_attempts.window_end END "
    "RETURNING attempts,window_end";

}  // namespace

Result<void> PostgresStorage::read_committed(const std::function<Result<void>(PGconn*)>& work) {
  TRY_ASSIGN(Lease connection, lease());
  for (int attempt = 1;; ++attempt) {
    TRY(query(connection.get(), "BEGIN ISOLATION LEVEL READ COMMITTED"));
    Result<void> done = work(connection.get());
    if (done) {
      auto committed = query(connection.get(), "COMMIT");
      if (committed) return {};
      done = committed.failure();
    }
    static_cast<void>(query(connection.get(), "ROLLBACK"));
    if (!retryable(done.error()) || attempt == kAttempts) return done;
  }
}

Result<std::vector<AttemptCount>> PostgresStorage::count_attempts(
    const std::vector<AttemptCounter>& counters, std::int64_t now) {
  std::vector<AttemptCount> counts;
  TRY(read_committed([&](PGconn* connection) -> Result<void> {
    counts.clear();
    for (const AttemptCounter& counter : counters) {
      TRY_ASSIGN(const Rows counted, query(connection, kCountAttempt,
                                           {counter.scope, counter.subject, std::to_string(now),
                                            std::to_string(now + counter.window_ms)}));
      if (PQntuples(counted.get()) != 1) return fail("sign_in_attempts: the count returned no row");
      counts.push_back(
          AttemptCount{std::stoll(text(counted, 0, 0)), std::stoll(text(counted, 0, 1))});
    }
    return {};
  }));
  return counts;
}

Result<void> PostgresStorage::take_back_attempts(const std::vector<AttemptCounter>& counters,
                                                 std::int64_t now) {
  return read_committed([&](PGconn* connection) -> Result<void> {
    for (const AttemptCounter& counter : counters) {
      TRY(query(connection,
                "UPDATE sign_in_attempts SET attempts=attempts-1 WHERE scope=$1 AND subject=$2 "
                "AND window_end>CAST($3 AS BIGINT) AND attempts>0",
                {counter.scope, counter.subject, std::to_string(now)}));
    }
    return {};
  });
}

Result<void> PostgresStorage::add_known_address(std::string_view user_id, std::string_view address,
                                                std::int64_t when) {
  return read_committed([&](PGconn* connection) -> Result<void> {
    TRY(query(connection,
              "INSERT INTO sign_in_addresses(user_id,address,signed_in_at) "
              "VALUES($1,$2,CAST($3 AS BIGINT)) ON CONFLICT(user_id,address) DO UPDATE SET "
              "signed_in_at=GREATEST(sign_in_addresses.signed_in_at,excluded.signed_in_at)",
              {user_id, address, std::to_string(when)}));
    return {};
  });
}

Result<bool> PostgresStorage::known_address(std::string_view user_id, std::string_view address,
                                            std::int64_t since) {
  TRY_ASSIGN(Lease connection, lease());
  TRY_ASSIGN(const Rows rows, query(connection.get(),
                                    "SELECT 1 FROM sign_in_addresses WHERE user_id=$1 AND "
                                    "address=$2 AND signed_in_at>=CAST($3 AS BIGINT)",
                                    {user_id, address, std::to_string(since)}));
  return PQntuples(rows.get()) > 0;
}

Result<void> PostgresStorage::prune_sign_in_records(std::int64_t now, std::int64_t known_since) {
  return read_committed([&](PGconn* connection) -> Result<void> {
    TRY(query(connection, "DELETE FROM sign_in_attempts WHERE window_end<=CAST($1 AS BIGINT)",
              {std::to_string(now)}));
    TRY(query(connection, "DELETE FROM sign_in_addresses WHERE signed_in_at<CAST($1 AS BIGINT)",
              {std::to_string(known_since)}));
    return {};
  });
}

Result<std::string> PostgresStorage::server_secret(std::string_view name,
                                                   std::string_view candidate) {
  std::optional<std::string> value;
  TRY(read_committed([&](PGconn* connection) -> Result<void> {
    TRY(query(connection,
              "INSERT INTO server_secrets(name,value) VALUES($1,$2) ON CONFLICT(name) DO NOTHING",
              {name, candidate}));
    TRY_ASSIGN(value, first_text(query(connection, "SELECT value FROM server_secrets WHERE name=$1",
                                       {name})));
    return {};
  }));
  if (!value) return fail("server_secrets: the secret was not kept");
  return *value;
}

}  // namespace lanjian::server
