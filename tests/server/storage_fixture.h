#pragma once

// A fresh storage for each test, with one or two accounts, and the helpers that speak to
// the sync work in the client's JSON.

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "failure_text.h"
#include "server/postgres_storage.h"
#include "server/sqlite_storage.h"
#include "server/sync.h"
#include "sqlite_rows.h"
#include "support/temp_dir.h"

namespace lanjian::testing {

using nlohmann::json;

// A change as the client pushes it: the prompt's sorted form plus the three change keys.
// Instantiates a suite of TEST_P tests for both storages.
#define LANJIAN_ON_BOTH_STORAGES(suite)                                                     \
  INSTANTIATE_TEST_SUITE_P(Storages, suite,                                                 \
                           ::testing::Values(StorageKind::sqlite, StorageKind::postgresql), \
                           storage_name)

inline json change(const std::string& id, const std::string& operation, std::int64_t base,
                   const std::string& title, const std::string& body = "正文") {
  return {{"base_revision", base},   {"body", body},
          {"conflict_of", nullptr},  {"created_at", "2025-03-05T08:09:10.123Z"},
          {"deleted_at", nullptr},   {"id", id},
          {"last_used_at", nullptr}, {"operation_id", operation},
          {"purged", false},         {"purged_at", nullptr},
          {"revision", base},        {"tags", {"工作"}},
          {"title", title},          {"updated_at", "2025-03-05T08:09:10.123Z"}};
}

// The same prompt purged on the device: a tombstone.
inline json purge(const std::string& id, const std::string& operation, std::int64_t base) {
  json item = change(id, operation, base, "", "");
  item["tags"] = json::array();
  item["deleted_at"] = "2025-03-06T00:00:00.000Z";
  item["purged_at"] = "2025-03-06T00:00:00.000Z";
  item["purged"] = true;
  return item;
}

inline std::string push_body(const json& changes) {
  return json{{"changes", changes}, {"protocol", 2}}.dump();
}

enum class StorageKind { sqlite, postgresql };

inline std::string storage_name(const ::testing::TestParamInfo<StorageKind>& info) {
  return info.param == StorageKind::sqlite ? "sqlite" : "postgresql";
}

// The cluster tests/server/with-postgres started, when the tests run inside it.
inline std::optional<std::string> test_postgres() {
  const char* url = std::getenv("LANJIAN_TEST_POSTGRES");
  if (!url || *url == '\0') return std::nullopt;
  return std::string(url);
}

// Runs SQL on the test cluster; its first value as text.
inline std::string postgres_text(const std::string& sql) {
  PGconn* connection = PQconnectdb(test_postgres()->c_str());
  PGresult* rows = PQexec(connection, sql.c_str());
  std::string value;
  if (PQresultStatus(rows) == PGRES_TUPLES_OK && PQntuples(rows) > 0) {
    value = PQgetvalue(rows, 0, 0);
  }
  EXPECT_TRUE(PQresultStatus(rows) == PGRES_TUPLES_OK || PQresultStatus(rows) == PGRES_COMMAND_OK)
      << PQerrorMessage(connection);
  PQclear(rows);
  PQfinish(connection);
  return value;
}

// Every row of `sql` on the test cluster, each value as text.
inline std::vector<std::vector<std::string>> postgres_rows(const std::string& sql) {
  PGconn* connection = PQconnectdb(test_postgres()->c_str());
  PGresult* result = PQexec(connection, sql.c_str());
  EXPECT_EQ(PQresultStatus(result), PGRES_TUPLES_OK) << PQerrorMessage(connection);
  std::vector<std::vector<std::string>> rows;
  for (int row = 0; row < PQntuples(result); ++row) {
    std::vector<std::string> values;
    for (int column = 0; column < PQnfields(result); ++column) {
      values.emplace_back(PQgetvalue(result, row, column));
    }
    rows.push_back(std::move(values));
  }
  PQclear(result);
  PQfinish(connection);
  return rows;
}

// Drops every table of the test cluster, so that the next storage opened starts from nothing.
inline void empty_postgres() {
  postgres_text("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
}

// Each test runs on both storages; PostgreSQL only inside tests/server/with-postgres (CTest's
// server_tests_postgresql).
class StorageTest : public ::testing::TestWithParam<StorageKind> {
 protected:
  void SetUp() override {
    if (GetParam() == StorageKind::postgresql) {
      if (!test_postgres()) GTEST_SKIP() << "runs inside tests/server/with-postgres";
      empty_postgres();
      auto opened = server::PostgresStorage::open(*test_postgres());
      ASSERT_TRUE(opened) << opened.error();
      storage_ = std::move(*opened);
    } else {
      auto opened = server::SqliteStorage::open(dir_.path() / "data");
      ASSERT_TRUE(opened) << opened.error();
      storage_ = std::move(*opened);
    }
    for (const auto& [id, email] :
         {std::pair{kAlice, "alice@example.com"}, std::pair{kBob, "bob@example.com"}}) {
      ASSERT_TRUE(storage_->add_user(server::User{id, email, "unused-hash"}));
    }
  }

  // Another storage on the same database, as a second server opens it (or the same server
  // after a restart).
  std::unique_ptr<server::Storage> same_database() {
    if (GetParam() == StorageKind::postgresql) {
      auto opened = server::PostgresStorage::open(*test_postgres());
      EXPECT_TRUE(opened) << opened.error();
      return opened ? std::move(*opened) : nullptr;
    }
    auto opened = server::SqliteStorage::open(dir_.path() / "data");
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(*opened) : nullptr;
  }

  // A new account of its own, for each case of a table.
  std::string fresh_account() {
    const std::string id = "account-" + std::to_string(++accounts_);
    EXPECT_TRUE(storage_->add_user(server::User{id, id + "@example.com", "unused-hash"}));
    return id;
  }

  // A push that must succeed; its acknowledgements.
  json push_ok(const json& changes, const std::string& user = kAlice,
               TimePoint now = system_now()) {
    const server::Answer answer =
        server::push(*storage_, user, push_body(changes), server::kDefaultPromptLimit, now);
    EXPECT_EQ(answer.status, 200) << (answer.error ? static_cast<int>(*answer.error) : 0);
    if (answer.status != 200) return json::array();
    return json::parse(answer.body)["acknowledgements"];
  }

  // The account's prompts as a pull answers them.
  json pulled(const std::string& user = kAlice) {
    const auto source = server::pull(*storage_, user, server::kPullPage);
    EXPECT_TRUE(source) << source.error();
    if (!source) return json::array();
    std::string text;
    for (auto piece = (*source)->next(); piece && !piece->empty(); piece = (*source)->next()) {
      text += *piece;
    }
    const json body = json::parse(text);
    EXPECT_EQ(body["protocol"], 2);
    return body["changes"];
  }

  // How many rows `table` holds (a name from the schema).
  std::int64_t rows_in(const std::string& table) {
    const std::string sql = "SELECT count(*) FROM " + table;
    if (GetParam() == StorageKind::postgresql) return std::stoll(postgres_text(sql));
    const auto rows = sqlite_rows(dir_.path() / "data" / "server.sqlite3", sql);
    return rows.empty() ? -1 : std::stoll(rows[0][0]);
  }

  // Every byte the storage keeps, to look for what must not be there.
  std::string everything_stored() {
    if (GetParam() == StorageKind::postgresql) {
      return postgres_text(
          "SELECT string_agg(x, ' ') FROM (SELECT t::text AS x FROM users t UNION ALL "
          "SELECT t::text FROM sessions t UNION ALL SELECT t::text FROM sign_in_tokens t "
          "UNION ALL SELECT t::text FROM prompts t UNION ALL SELECT t::text FROM operations t) "
          "AS rows");
    }
    return read_file(dir_.path() / "data" / "server.sqlite3") +
           read_file(dir_.path() / "data" / "server.sqlite3-wal");
  }

  static constexpr const char* kAlice = "0a1b2c3d-0000-4000-8000-00000000000a";
  static constexpr const char* kBob = "0a1b2c3d-0000-4000-8000-00000000000b";

  TempDir dir_;
  int accounts_ = 0;
  std::unique_ptr<server::Storage> storage_;
};

}  // namespace lanjian::testing
