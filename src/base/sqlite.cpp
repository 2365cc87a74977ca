/*
 * Wraps SQLite's C calls in owning handles and Result returns. Every error becomes a Failure
 * through database_failure, which uses the connection's own code and text when there is a
 * connection. A Statement keeps its first failed bind and reports it at step, so chained bind
 * calls need no checks between them. A Transaction rolls back on destruction until a commit
 * succeeds.
 */
#include "base/sqlite.h"

namespace lanjian {

Result<Database> open_database(const std::string& path) {
  sqlite3* raw = nullptr;
  const int code =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The handle is wrapped before the code is checked, because SQLite may return a handle even when
  // opening fails; this closes it on every path.
  Database db(raw);
  if (code != SQLITE_OK) {
    // With a handle, the failure carries the connection's own message; without one, only the
    // generic text for the code.
    return raw ? database_failure(raw) : database_failure(code);
  }
  return db;
}

Failure database_failure(sqlite3* db) {
  return fail_system(ErrorCode::database, sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

Failure database_failure(int code) {
  return fail_system(ErrorCode::database, code, sqlite3_errstr(code));
}

Result<void> execute(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    Failure failure = database_failure(db);
    // sqlite3_exec's own message, when there is one, becomes the detail; it is freed either way,
    // since sqlite3_free accepts null.
    if (message) failure.detail = message;
    sqlite3_free(message);
    return failure;
  }
  return {};
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    return database_failure(db);
  }
  return Statement(db, statement);
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLite binds a null pointer as NULL; an empty view may have one and is still text.
  const char* bytes = text.data() ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive this call.
  const int code = sqlite3_bind_text64(statement_.get(), index, bytes, text.size(),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
  // Only the first error is kept; later binds still run, and their codes are dropped.
  if (bind_error_ == SQLITE_OK) bind_error_ = code;
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  if (text) return bind(index, std::string_view(*text));
  const int code = sqlite3_bind_null(statement_.get(), index);
  if (bind_error_ == SQLITE_OK) bind_error_ = code;
  return *this;
}

Statement& Statement::bind(int index, std::int64_t number) {
  const int code = sqlite3_bind_int64(statement_.get(), index, number);
  if (bind_error_ == SQLITE_OK) bind_error_ = code;
  return *this;
}

Result<bool> Statement::step() {
  // A failed bind fails the step without running the statement, and it is reported by its code
  // alone.
  if (bind_error_ != SQLITE_OK) return database_failure(bind_error_);
  switch (sqlite3_step(statement_.get())) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      return database_failure(db_);
  }
}

Result<void> Statement::run() {
  TRY(step());
  return {};
}

void Statement::reset() {
  sqlite3_reset(statement_.get());
  sqlite3_clear_bindings(statement_.get());
  // Clearing the stored error lets a statement whose bind failed be used again.
  bind_error_ = SQLITE_OK;
}

std::string_view Statement::text(int column) const {
  const auto* bytes = sqlite3_column_text(statement_.get(), column);
  const int size = sqlite3_column_bytes(statement_.get(), column);
  // A NULL column gives an empty view; a non-empty view points into SQLite's buffer for the
  // current row.
  return bytes ? std::string_view(reinterpret_cast<const char*>(bytes),
                                  static_cast<std::size_t>(size))
               : std::string_view();
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(statement_.get(), column);
}

Result<Transaction> Transaction::begin(sqlite3* db) {
  TRY(execute(db, "BEGIN DEFERRED"));
  return Transaction(db);
}

Result<Transaction> Transaction::begin_immediate(sqlite3* db) {
  TRY(execute(db, "BEGIN IMMEDIATE"));
  return Transaction(db);
}

Result<std::optional<Transaction>> Transaction::begin_unless_open(sqlite3* db) {
  // A zero autocommit means a transaction is already open, so nothing is begun and the caller's
  // transaction carries the work.
  if (!sqlite3_get_autocommit(db)) return std::optional<Transaction>();
  TRY_ASSIGN(Transaction transaction, begin(db));
  return std::optional<Transaction>(std::move(transaction));
}

Transaction::~Transaction() {
  // The rollback's result is ignored, since a destructor cannot return it.
  if (db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<void> Transaction::commit() {
  TRY(execute(db_, "COMMIT"));
  // db_ is cleared only after COMMIT succeeds, so a failed commit still rolls back when the
  // Transaction is destroyed.
  db_ = nullptr;
  return {};
}

}  // namespace lanjian
