#include "server/sqlite_storage.h"

#include "base/file_system.h"
#include "server/schema_migration.h"
#include "server/sql_queries.h"

namespace lanjian::server {
namespace {

// Another process (a `user` command beside the running server) may hold the write lock.
constexpr int kBusyTimeoutMs = 5000;

// Prepares `sql`, binds the two strings as parameters 1 and 2, and gives column 0 of the first
// row, or an empty optional when there is no row. The text is copied into a std::string before the
// statement goes out of scope.
Result<std::optional<std::string>> optional_text(sqlite3* db, std::string_view sql,
                                                 std::string_view first, std::string_view second) {
  TRY_ASSIGN(Statement statement, Statement::prepare(db, sql));
  statement.bind(1, first).bind(2, second);
  TRY_ASSIGN(const bool found, statement.step());
  if (!found) return std::optional<std::string>();
  return std::optional<std::string>(std::string(statement.text(0)));
}

// Steps once and reads columns 0 to 2 as id, email and password hash. The statement stays on that
// row, so callers can keep stepping it (users()) or read further columns (session_user()).
Result<std::optional<User>> one_user(Statement& statement) {
  TRY_ASSIGN(const bool found, statement.step());
  if (!found) return std::optional<User>();
  return std::optional<User>(User{std::string(statement.text(0)), std::string(statement.text(1)),
                                  std::string(statement.text(2))});
}

// PromptTransaction handed to in_transaction()'s work. It holds the raw connection owned by
// SqliteStorage and must not outlive the write() call that created it.
class SqlitePromptTransaction final : public PromptTransaction {
 public:
  explicit SqlitePromptTransaction(sqlite3* db) : db_(db) {}

  Result<std::optional<std::string>> acknowledgement(std::string_view user,
                                                     std::string_view operation) override {
    return optional_text(db_, sql::kAcknowledgement, user, operation);
  }
  Result<void> add_acknowledgement(std::string_view user, std::string_view operation,
                                   std::string_view prompt_id, std::string_view text,
                                   std::int64_t acknowledged_at) override {
    // Bind positions follow the placeholders of sql::kAddAcknowledgement, not the argument order:
    // `text` is 3 and `prompt_id` is 4.
    TRY_ASSIGN(Statement statement, Statement::prepare(db_, sql::kAddAcknowledgement));
    return statement.bind(1, user)
        .bind(2, operation)
        .bind(3, text)
        .bind(4, prompt_id)
        .bind(5, acknowledged_at)
        .run();
  }
  Result<std::optional<std::string>> prompt(std::string_view user, std::string_view id) override {
    return optional_text(db_, sql::kPrompt, user, id);
  }
  Result<void> put_prompt(std::string_view user, std::string_view id,
                          std::string_view text) override {
    TRY_ASSIGN(Statement statement, Statement::prepare(db_, sql::kPutPrompt));
    return statement.bind(1, user).bind(2, id).bind(3, text).run();
  }
  Result<void> advance_revision(std::string_view user, std::int64_t now) override {
    TRY_ASSIGN(Statement statement, Statement::prepare(db_, sql::kAdvanceRevision));
    // Here `now` is parameter 1 and `user` is parameter 2, the reverse of the argument order.
    return statement.bind(1, now).bind(2, user).run();
  }
  Result<std::int64_t> prompt_count(std::string_view user) override {
    TRY_ASSIGN(Statement statement, Statement::prepare(db_, sql::kPromptCount));
    statement.bind(1, user);
    // Whether step found a row is not checked; column 0 is read as the count.
    TRY(statement.step());
    return statement.integer(0);
  }

  // Forgetting acknowledgements.
  Result<void> forget_older_acknowledgements(std::string_view user, std::string_view prompt_id,
                                             std::int64_t kept) override {
    TRY_ASSIGN(Statement statement, Statement::prepare(db_, sql::kForgetOlderAcknowledgements));
    return statement.bind(1, user).bind(2, prompt_id).bind(3, kept).run();
  }
  Result<void> forget_acknowledgements_before(std::string_view user, std::int64_t before,
                                              std::int64_t at_most) override {
    TRY_ASSIGN(Statement statement, Statement::prepare(db_, sql::kForgetAcknowledgementsBefore));
    return statement.bind(1, user).bind(2, before).bind(3, at_most).run();
  }

 private:
  sqlite3* db_;
};

// Migrating, inside the transaction open() runs it in: BEGIN IMMEDIATE holds the write lock,
// so another process opening the file at once waits and then finds it migrated.
class SqliteMigration final : public MigrationConnection {
 public:
  explicit SqliteMigration(sqlite3* db) : db_(db) {}

  // `parameter`, when given, is the statement's only bound value, at position 1.
  Result<void> run(const char* sql, std::optional<std::int64_t> parameter) override {
    TRY_ASSIGN(Statement statement, Statement::prepare(db_, sql));
    if (parameter) statement.bind(1, *parameter);
    return statement.run();
  }
  // Column 0 of the first row, or an empty optional when the query returns no rows.
  Result<std::optional<std::int64_t>> number(const char* sql) override {
    TRY_ASSIGN(Statement statement, Statement::prepare(db_, sql));
    TRY_ASSIGN(const bool found, statement.step());
    if (!found) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(statement.integer(0));
  }
  Result<bool> has_column(const char* table, const char* column) override {
    TRY_ASSIGN(Statement statement,
               Statement::prepare(db_, "SELECT 1 FROM pragma_table_info($1) WHERE name=$2"));
    statement.bind(1, table).bind(2, column);
    return statement.step();
  }

 private:
  sqlite3* db_;
};

}  // namespace

// The order matters: the folder and file are made private before SQLite opens the file, so it
// never exists with wider permissions. The busy timeout is set before the first statement, so a
// lock held elsewhere is waited on instead of failing at once.
Result<std::unique_ptr<SqliteStorage>> SqliteStorage::open(const std::filesystem::path& data_dir) {
  // The folder and the file hold password and session hashes: the service's user's alone.
  TRY(make_private_folders(data_dir));
  TRY(make_private_file(data_dir / kFileName));
  TRY_ASSIGN(Database db, open_database((data_dir / kFileName).string()));
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  // WAL lets readers continue while a writer works. synchronous=FULL syncs at each commit, so a
  // committed change survives a power loss.
  TRY(execute(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL"));
  std::unique_ptr<SqliteStorage> storage(new SqliteStorage(std::move(db)));
  // write() requires `mutex_`, even here where no other thread can yet reach the new storage.
  const MutexLock lock(storage->mutex_);
  TRY(storage->write([&](sqlite3* connection) {
    SqliteMigration migration(connection);
    return migrate(migration, epoch_ms(system_now()));
  }));
  return storage;
}

// BEGIN IMMEDIATE takes the write lock before any work runs, so a transaction never reads and then
// fails to upgrade to a writer midway. If BEGIN fails, `work` is never called. If `work` or COMMIT
// fails, the ROLLBACK's own result is ignored and the original failure is returned.
Result<void> SqliteStorage::write(const std::function<Result<void>(sqlite3*)>& work) {
  TRY(execute(db_.get(), "BEGIN IMMEDIATE"));
  if (auto done = work(db_.get()); !done) {
    static_cast<void>(execute(db_.get(), "ROLLBACK"));
    return done;
  }
  if (auto committed = execute(db_.get(), "COMMIT"); !committed) {
    static_cast<void>(execute(db_.get(), "ROLLBACK"));
    return committed;
  }
  return {};
}

// The email check and the insert share one immediate transaction, so no other writer can add the
// same email between them.
Result<void> SqliteStorage::add_user(const User& user) {
  const MutexLock lock(mutex_);
  return write([&](sqlite3* db) -> Result<void> {
    TRY_ASSIGN(Statement taken, Statement::prepare(db, sql::kEmailTaken));
    taken.bind(1, user.email);
    TRY_ASSIGN(const bool exists, taken.step());
    if (exists) return fail(ErrorCode::email_taken);
    TRY_ASSIGN(Statement insert, Statement::prepare(db, sql::kAddUser));
    return insert.bind(1, user.id).bind(2, user.email).bind(3, user.password_hash).run();
  });
}

Result<std::optional<User>> SqliteStorage::user_by_email(std::string_view email) {
  const MutexLock lock(mutex_);
  TRY_ASSIGN(Statement statement, Statement::prepare(db_.get(), sql::kUserByEmail));
  statement.bind(1, email);
  return one_user(statement);
}

Result<std::optional<User>> SqliteStorage::user_by_id(std::string_view id) {
  const MutexLock lock(mutex_);
  TRY_ASSIGN(Statement statement, Statement::prepare(db_.get(), sql::kUserById));
  statement.bind(1, id);
  return one_user(statement);
}

// Steps the same statement through one_user() until it reports no row, so an empty table gives an
// empty vector.
Result<std::vector<User>> SqliteStorage::users() {
  const MutexLock lock(mutex_);
  TRY_ASSIGN(Statement statement, Statement::prepare(db_.get(), sql::kUsers));
  std::vector<User> all;
  while (true) {
    TRY_ASSIGN(std::optional<User> user, one_user(statement));
    if (!user) return all;
    all.push_back(std::move(*user));
  }
}

// `changed` is read from sqlite3_changes right after the update, because each statement of
// sql::kEndAccessOfEmail that runs next would replace that count. Those statements run even when
// no account matched.
Result<bool> SqliteStorage::set_password(std::string_view email, std::string_view password_hash) {
  const MutexLock lock(mutex_);
  bool changed = false;
  TRY(write([&](sqlite3* db) -> Result<void> {
    TRY_ASSIGN(Statement update, Statement::prepare(db, sql::kSetPassword));
    TRY(update.bind(1, password_hash).bind(2, email).run());
    changed = sqlite3_changes(db) > 0;
    for (const char* taken_back : sql::kEndAccessOfEmail) {
      TRY_ASSIGN(Statement statement, Statement::prepare(db, taken_back));
      TRY(statement.bind(1, email).run());
    }
    return {};
  }));
  return changed;
}

// Owned rows go before the account row, and `removed` counts only the account statement.
// Everything is in one transaction, so a failure midway leaves nothing half removed.
Result<bool> SqliteStorage::remove_user(std::string_view email) {
  const MutexLock lock(mutex_);
  bool removed = false;
  TRY(write([&](sqlite3* db) -> Result<void> {
    for (const char* owned : sql::kRemoveOwnedByEmail) {
      TRY_ASSIGN(Statement statement, Statement::prepare(db, owned));
      TRY(statement.bind(1, email).run());
    }
    TRY_ASSIGN(Statement account, Statement::prepare(db, sql::kRemoveUser));
    TRY(account.bind(1, email).run());
    removed = sqlite3_changes(db) > 0;
    return {};
  }));
  return removed;
}

Result<void> SqliteStorage::add_sign_in_token(std::string_view token_hash, std::string_view user_id,
                                              std::int64_t expires_at) {
  const MutexLock lock(mutex_);
  return write([&](sqlite3* db) -> Result<void> {
    // Expired tokens go whenever a new one comes, so the table stays small.
    TRY_ASSIGN(Statement expired, Statement::prepare(db, sql::kRemoveExpiredTokens));
    // The cutoff is expires_at minus the token lifetime; with expires_at set to creation time plus
    // kSignInTokenLifetimeMs, e.g. 1,300,000 for a token made at 1,000,000, it is 1,000,000.
    TRY(expired.bind(1, expires_at - kSignInTokenLifetimeMs).run());
    TRY_ASSIGN(Statement insert, Statement::prepare(db, sql::kAddToken));
    return insert.bind(1, token_hash).bind(2, user_id).bind(3, expires_at).run();
  });
}

// Runs inside write(), so concurrent takers of one token are serialized by the write lock.
Result<std::optional<std::string>> SqliteStorage::take_sign_in_token(std::string_view token_hash,
                                                                     std::int64_t now) {
  const MutexLock lock(mutex_);
  std::optional<std::string> user;
  TRY(write([&](sqlite3* db) -> Result<void> {
    TRY_ASSIGN(Statement taken, Statement::prepare(db, sql::kTakeToken));
    taken.bind(1, token_hash);
    TRY_ASSIGN(const bool found, taken.step());
    // Column 1 is compared as the expiry: a token whose expiry equals `now` still yields its user
    // (column 0).
    if (found && taken.integer(1) >= now) user = std::string(taken.text(0));
    // Steps past the one row so the statement finishes inside the transaction.
    if (found) TRY(taken.step());
    return {};
  }));
  return user;
}

Result<void> SqliteStorage::add_session(std::string_view session_hash, std::string_view user_id,
                                        std::int64_t created_at) {
  const MutexLock lock(mutex_);
  return write([&](sqlite3* db) -> Result<void> {
    // Cutoff is created_at minus 30 days, capped at kIdleSessionsRemovedPerSession, so each new
    // session does bounded cleanup. For example, created_at at day 31 removes sessions last used
    // before day 1.
    TRY_ASSIGN(Statement idle, Statement::prepare(db, sql::kRemoveIdleSessions));
    TRY(idle.bind(1, created_at - kSessionIdleLimitMs)
            .bind(2, kIdleSessionsRemovedPerSession)
            .run());
    TRY_ASSIGN(Statement insert, Statement::prepare(db, sql::kAddSession));
    return insert.bind(1, session_hash).bind(2, user_id).bind(3, created_at).run();
  });
}

// sql::kSessionUser yields the user in columns 0 to 2, plus created_at (3) and last_used_at (4).
// The later removal or use update each run as a single statement outside write().
Result<std::optional<User>> SqliteStorage::session_user(std::string_view session_hash,
                                                        std::int64_t now) {
  const MutexLock lock(mutex_);
  TRY_ASSIGN(Statement statement, Statement::prepare(db_.get(), sql::kSessionUser));
  statement.bind(1, session_hash);
  TRY_ASSIGN(std::optional<User> user, one_user(statement));
  if (!user) return user;
  const std::int64_t created_at = statement.integer(3);
  const std::int64_t last_used_at = statement.integer(4);
  // Resets the lookup before the removal or update statements run, so its read is finished first.
  statement.reset();
  // For example, last use at 0 and now at 30 days plus 1 ms is past the idle limit, so the session
  // is deleted and no user is returned.
  if (!session_alive(created_at, last_used_at, now)) {
    TRY_ASSIGN(Statement ended, Statement::prepare(db_.get(), sql::kRemoveSession));
    TRY(ended.bind(1, session_hash).run());
    return std::optional<User>();
  }
  // A use is written only when at least an hour has passed: last use at 0 and now at 3,600,000
  // records; now at 3,599,999 does not.
  if (session_use_due(last_used_at, now)) {
    TRY_ASSIGN(Statement used, Statement::prepare(db_.get(), sql::kRecordSessionUse));
    TRY(used.bind(1, now).bind(2, session_hash).run());
  }
  return user;
}

Result<void> SqliteStorage::remove_session(std::string_view session_hash) {
  const MutexLock lock(mutex_);
  TRY_ASSIGN(Statement statement, Statement::prepare(db_.get(), sql::kRemoveSession));
  return statement.bind(1, session_hash).run();
}

Result<std::int64_t> SqliteStorage::account_revision(std::string_view user) {
  const MutexLock lock(mutex_);
  TRY_ASSIGN(Statement statement, Statement::prepare(db_.get(), sql::kAccountRevision));
  statement.bind(1, user);
  TRY_ASSIGN(const bool found, statement.step());
  // No revision row gives 0.
  return found ? statement.integer(0) : 0;
}

Result<std::vector<StoredPrompt>> SqliteStorage::prompts_after(std::string_view user,
                                                               std::string_view after,
                                                               std::size_t limit) {
  const MutexLock lock(mutex_);
  TRY_ASSIGN(Statement statement, Statement::prepare(db_.get(), sql::kPromptsAfter));
  // Keyset paging: the last id of one page becomes `after` for the next. `limit` is cast to int64
  // only to bind it.
  statement.bind(1, user).bind(2, after).bind(3, static_cast<std::int64_t>(limit));
  std::vector<StoredPrompt> page;
  while (true) {
    TRY_ASSIGN(const bool found, statement.step());
    if (!found) return page;
    page.push_back(StoredPrompt{std::string(statement.text(0)), std::string(statement.text(1))});
  }
}

Result<void> SqliteStorage::in_transaction(
    const std::function<Result<void>(PromptTransaction&)>& work) {
  const MutexLock lock(mutex_);
  // The adapter lives on this lambda's stack and exists only while `work` runs.
  return write([&](sqlite3* db) {
    SqlitePromptTransaction transaction(db);
    return work(transaction);
  });
}

// --- Sign-in limits and the server's secret ---------------------------------------------

Result<std::vector<AttemptCount>> SqliteStorage::count_attempts(
    const std::vector<AttemptCounter>& counters, std::int64_t now) {
  const MutexLock lock(mutex_);
  // The count statement is prepared once and reset before each counter. `counts` is cleared at the
  // start, so it never keeps entries from an earlier call of the lambda.
  std::vector<AttemptCount> counts;
  TRY(write([&](sqlite3* db) -> Result<void> {
    counts.clear();
    TRY_ASSIGN(Statement count, Statement::prepare(db, sql::kCountAttempt));
    for (const AttemptCounter& counter : counters) {
      count.reset();
      // Parameter 3 is the end of a window that would start now: a window of 60,000 at now
      // 1,000,000 binds 1,060,000.
      count.bind(1, counter.scope)
          .bind(2, counter.subject)
          .bind(3, now + counter.window_ms)
          .bind(4, now);
      TRY_ASSIGN(const bool counted, count.step());
      // Each counter must yield exactly one row of (attempts, window end). A missing row fails the
      // whole call, rolling back every counter counted so far.
      if (!counted) return fail_text("sign_in_attempts: the count returned no row");
      counts.push_back(AttemptCount{count.integer(0), count.integer(1)});
      // Steps once more so the statement runs to completion before the next reset.
      TRY(count.step());
    }
    return {};
  }));
  return counts;
}

Result<void> SqliteStorage::take_back_attempts(const std::vector<AttemptCounter>& counters,
                                               std::int64_t now) {
  const MutexLock lock(mutex_);
  return write([&](sqlite3* db) -> Result<void> {
    // As in count_attempts, one prepared statement is reset and rebound for each counter, all
    // inside one transaction.
    TRY_ASSIGN(Statement take_back, Statement::prepare(db, sql::kTakeBackAttempt));
    for (const AttemptCounter& counter : counters) {
      take_back.reset();
      TRY(take_back.bind(1, counter.scope).bind(2, counter.subject).bind(3, now).run());
    }
    return {};
  });
}

Result<void> SqliteStorage::add_known_address(std::string_view user_id, std::string_view address,
                                              std::int64_t when) {
  const MutexLock lock(mutex_);
  TRY_ASSIGN(Statement statement, Statement::prepare(db_.get(), sql::kAddKnownAddress));
  return statement.bind(1, user_id).bind(2, address).bind(3, when).run();
}

Result<bool> SqliteStorage::known_address(std::string_view user_id, std::string_view address,
                                          std::int64_t since) {
  const MutexLock lock(mutex_);
  TRY_ASSIGN(Statement statement, Statement::prepare(db_.get(), sql::kKnownAddress));
  statement.bind(1, user_id).bind(2, address).bind(3, since);
  // True when any row matches; step() alone gives the answer.
  return statement.step();
}

Result<void> SqliteStorage::prune_sign_in_records(std::int64_t now, std::int64_t known_since) {
  const MutexLock lock(mutex_);
  // Both prunes run in one transaction, so either both apply or neither does.
  return write([&](sqlite3* db) -> Result<void> {
    TRY_ASSIGN(Statement ended, Statement::prepare(db, sql::kPruneAttempts));
    TRY(ended.bind(1, now).run());
    TRY_ASSIGN(Statement forgotten, Statement::prepare(db, sql::kPruneAddresses));
    return forgotten.bind(1, known_since).run();
  });
}

Result<std::string> SqliteStorage::server_secret(std::string_view name,
                                                 std::string_view candidate) {
  const MutexLock lock(mutex_);
  std::string value;
  // The candidate is inserted first, then the value under `name` is read back within the same
  // transaction. What is returned is whatever the table holds afterwards, not necessarily
  // `candidate`.
  TRY(write([&](sqlite3* db) -> Result<void> {
    TRY_ASSIGN(Statement insert, Statement::prepare(db, sql::kKeepSecret));
    TRY(insert.bind(1, name).bind(2, candidate).run());
    TRY_ASSIGN(Statement stored, Statement::prepare(db, sql::kSecret));
    stored.bind(1, name);
    TRY_ASSIGN(const bool found, stored.step());
    // A missing row after the insert fails the call, and write() rolls back the insert.
    if (!found) return fail_text("server_secrets: the secret was not kept");
    value = std::string(stored.text(0));
    return {};
  }));
  return value;
}

}  // namespace lanjian::server
