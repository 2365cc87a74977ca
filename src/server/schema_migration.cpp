/*
 * Reads the stored schema version, refuses a negative one or one newer than kSchemaVersion, and
 * otherwise runs each migration from that version up to kSchemaVersion in order before rewriting
 * the stored version. Each step goes through run_step, which skips a column step whose column
 * already exists, so unversioned early databases keep what they hold.
 */
#include "server/schema_migration.h"

#include <string>

#include "server/sql_schema.h"

namespace lanjian::server {
namespace {

// A step without a column always runs; a column step runs its ALTER and then its fill only when
// the column is missing, so a fill never overwrites values written since.
Result<void> run_step(MigrationConnection& connection, const MigrationStep& step,
                      std::int64_t now) {
  if (!step.column) return connection.run(step.statement, std::nullopt);
  TRY_ASSIGN(const bool present, connection.has_column(step.table, step.column));
  if (present) return {};
  TRY(connection.run(step.statement, std::nullopt));
  if (!step.fill) return {};
  return connection.run(step.fill, step.fill_takes_time ? std::optional(now) : std::nullopt);
}

}  // namespace

Result<void> migrate(MigrationConnection& connection, std::int64_t now) {
  TRY(connection.run(kCreateVersionTable, std::nullopt));
  TRY_ASSIGN(const std::optional<std::int64_t> stored, connection.number(kReadVersion));
  const std::int64_t version = stored.value_or(0);
  if (version < 0) return fail_text("schema_version holds " + std::to_string(version));
  if (version > kSchemaVersion) {
    return fail_text("the database was written by a newer lanjian-server (schema " +
                     std::to_string(version) + "; this one knows " +
                     std::to_string(kSchemaVersion) + "): run that release or a newer one");
  }
  if (version == kSchemaVersion) return {};
  // kMigrations[next] brings version next to next + 1: a database at version 1 with kSchemaVersion
  // 3 runs kMigrations[1] and kMigrations[2].
  for (std::int64_t next = version; next < kSchemaVersion; ++next) {
    for (const MigrationStep& step : kMigrations[next]) TRY(run_step(connection, step, now));
  }
  // Deleting before inserting keeps schema_version at one row.
  TRY(connection.run(kForgetVersion, std::nullopt));
  return connection.run(kWriteVersion, kSchemaVersion);
}

}  // namespace lanjian::server
