#pragma once

// Rows of a database another process owns (a device's vault, the server's storage), read
// from outside as a person with the sqlite3 shell would, to check what each side stored.

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lanjian::testing {

// Every row of `sql` (its columns as texts; NULL reads as empty), bound to `parameters`.
inline std::vector<std::vector<std::string>> sqlite_rows(
    const std::filesystem::path& file, const std::string& sql,
    const std::vector<std::string>& parameters = {}) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      for (std::size_t at = 0; at < parameters.size(); ++at) {
        sqlite3_bind_text(statement, static_cast<int>(at + 1), parameters[at].c_str(), -1,
                          SQLITE_TRANSIENT);
      }
      while (sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
          const auto* value = sqlite3_column_text(statement, column);
          row.emplace_back(value ? reinterpret_cast<const char*>(value) : "");
        }
        rows.push_back(std::move(row));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

}  // namespace lanjian::testing
