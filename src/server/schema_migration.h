#pragma once

// Brings a database of any earlier version to the one this program knows (sql_schema.h), and
// refuses one written by a newer program: the same steps on both storages, which provide
// the connection.

#include <cstdint>
#include <optional>

#include "base/result.h"

namespace lanjian::server {

// What migrating asks of a storage's connection. The storage runs `migrate` inside one
// transaction of its own that no other server migrating the same database at once can
// enter, and rolls it back when `migrate` fails: a failed migration leaves the database as
// it was.
class MigrationConnection {
 public:
  virtual ~MigrationConnection() = default;

  // Runs a statement; `parameter`, when given, is its $1.
  [[nodiscard]] virtual Result<void> run(const char* sql,
                                         std::optional<std::int64_t> parameter) = 0;
  // The first column of the statement's first row, or nothing when it has no row.
  [[nodiscard]] virtual Result<std::optional<std::int64_t>> number(const char* sql) = 0;
  [[nodiscard]] virtual Result<bool> has_column(const char* table, const char* column) = 0;
};

// Runs the migrations the database has not had, in order, and records its new version; `now`
// (ms since the epoch) is the time of the migration. A database of a newer version is
// refused, changing nothing.
[[nodiscard]] Result<void> migrate(MigrationConnection& connection, std::int64_t now);

}  // namespace lanjian::server
