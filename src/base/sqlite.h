#pragma once

// Owners of SQLite handles. Every statement is prepared with bound parameters; messages
// are SQLite's own text.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lanjian {

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

// Opens (creating when missing) a database file for reading and writing.
[[nodiscard]] Result<Database> open_database(const std::string& path);

// The connection's current error: its result code, its text for the log.
[[nodiscard]] Failure database_failure(sqlite3* db);
// A failure of result code `code` with no connection to ask.
[[nodiscard]] Failure database_failure(int code);

// Runs one or more statements without parameters.
[[nodiscard]] Result<void> execute(sqlite3* db, const char* sql);

class Statement {
 public:
  [[nodiscard]] static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  // Binding is by position, starting at 1.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, std::int64_t number);

  // True while a row is available, false when done.
  [[nodiscard]] Result<bool> step();
  // Runs a statement that returns no rows.
  [[nodiscard]] Result<void> run();
  // Makes the statement ready to run again with new bindings.
  void reset();

  [[nodiscard]] std::string_view text(int column) const;
  [[nodiscard]] bool is_null(int column) const;
  [[nodiscard]] std::int64_t integer(int column) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
  int bind_error_ = SQLITE_OK;
};

// "BEGIN DEFERRED" now; "ROLLBACK" on destruction unless committed.
class Transaction {
 public:
  [[nodiscard]] static Result<Transaction> begin(sqlite3* db);
  // "BEGIN IMMEDIATE": holds the write lock from the start, so that what it reads stays as
  // read until it commits (a deferred one that reads and then writes fails, rather than
  // waits, when another connection wrote in between).
  [[nodiscard]] static Result<Transaction> begin_immediate(sqlite3* db);
  // A deferred one, or nothing when the connection is inside a transaction already: the
  // caller's then holds the work, so a step that must be whole is whole either way.
  [[nodiscard]] static Result<std::optional<Transaction>> begin_unless_open(sqlite3* db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  [[nodiscard]] Result<void> commit();

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace lanjian
