// Databases of every earlier shape opened by this release: migrated in place to the tables a
// new database has, nothing lost and no value written since overwritten; a newer release's
// database refused untouched; a failed migration leaving the database as it was; servers
// starting at once on one database.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "failure_text.h"
#include "server/sql_schema.h"
#include "storage_fixture.h"

namespace lanjian::testing {
namespace {

using Statements = std::vector<std::string>;

// The tables of the first release (schema version 1), which recorded no version.
const Statements kVersion1Tables = {
    "CREATE TABLE users(id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, "
    "password_hash TEXT NOT NULL)",
    "CREATE TABLE sign_in_tokens(token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL, "
    "expires_at BIGINT NOT NULL)",
    "CREATE TABLE sessions(session_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL, "
    "created_at BIGINT NOT NULL)",
    "CREATE INDEX sessions_by_user ON sessions(user_id)",
    "CREATE TABLE prompts(user_id TEXT NOT NULL, id TEXT NOT NULL, data TEXT NOT NULL, "
    "PRIMARY KEY(user_id, id))",
    "CREATE TABLE operations(user_id TEXT NOT NULL, operation_id TEXT NOT NULL, "
    "acknowledgement TEXT NOT NULL, PRIMARY KEY(user_id, operation_id))",
};
// What the releases between it and versions added, still without a version: first the
// columns of sessions' last use and of acknowledgements' prompt and time ...
const Statements kAddedColumns = {
    "ALTER TABLE sessions ADD COLUMN last_used_at BIGINT NOT NULL DEFAULT 0",
    "ALTER TABLE operations ADD COLUMN prompt_id TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE operations ADD COLUMN acknowledged_at BIGINT NOT NULL DEFAULT 0",
    "CREATE INDEX sessions_by_last_use ON sessions(last_used_at)",
    "CREATE INDEX operations_by_prompt ON operations(user_id, prompt_id, acknowledged_at)",
    "CREATE INDEX operations_by_age ON operations(user_id, acknowledged_at)",
};
// ... then the sign-in limits' tables and the server's secret.
const Statements kSignInTables = {
    "CREATE TABLE sign_in_attempts(scope TEXT NOT NULL, subject TEXT NOT NULL, "
    "window_end BIGINT NOT NULL, attempts BIGINT NOT NULL, PRIMARY KEY(scope, subject))",
    "CREATE TABLE sign_in_addresses(user_id TEXT NOT NULL, address TEXT NOT NULL, "
    "signed_in_at BIGINT NOT NULL, PRIMARY KEY(user_id, address))",
    "CREATE TABLE server_secrets(name TEXT PRIMARY KEY, value TEXT NOT NULL)",
};

Statements joined(std::initializer_list<const Statements*> parts) {
  Statements all;
  for (const Statements* part : parts) all.insert(all.end(), part->begin(), part->end());
  return all;
}

class Upgrade : public StorageTest {
 protected:
  // Closes the storage and leaves its database holding what `statements` make, as an
  // earlier release (or an operator) wrote it.
  void write_database(const Statements& statements) {
    storage_.reset();
    if (GetParam() == StorageKind::postgresql) {
      empty_postgres();
      for (const std::string& statement : statements) postgres_text(statement);
      return;
    }
    std::filesystem::remove_all(dir_.path() / "data");
    std::filesystem::create_directory(dir_.path() / "data");
    run_on_sqlite(statements);
  }

  // Runs statements on the database as it is, beside the storage.
  void change_database(const Statements& statements) {
    if (GetParam() == StorageKind::postgresql) {
      for (const std::string& statement : statements) postgres_text(statement);
    } else {
      run_on_sqlite(statements);
    }
  }

  void run_on_sqlite(const Statements& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database_file().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    for (const std::string& statement : statements) {
      EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << statement << ": " << sqlite3_errmsg(db);
    }
    sqlite3_close(db);
  }

  std::filesystem::path database_file() const { return dir_.path() / "data" / "server.sqlite3"; }

  // A storage opened on the database, or the failure that refused it.
  Result<std::unique_ptr<server::Storage>> open_storage() {
    if (GetParam() == StorageKind::postgresql) {
      TRY_ASSIGN(auto opened, server::PostgresStorage::open(*test_postgres()));
      return std::unique_ptr<server::Storage>(std::move(opened));
    }
    TRY_ASSIGN(auto opened, server::SqliteStorage::open(dir_.path() / "data"));
    return std::unique_ptr<server::Storage>(std::move(opened));
  }

  void reopen() {
    storage_.reset();
    auto opened = open_storage();
    ASSERT_TRUE(opened) << opened.error();
    storage_ = std::move(*opened);
  }

  // The first value `sql` reads, as text ("" when no row).
  std::string stored(const std::string& sql) {
    if (GetParam() == StorageKind::postgresql) return postgres_text(sql);
    const auto rows = sqlite_rows(database_file(), sql);
    return rows.empty() ? "" : rows[0][0];
  }

  bool has_table(const std::string& table) {
    if (GetParam() == StorageKind::postgresql) {
      return postgres_text(
                 "SELECT count(*) FROM information_schema.tables WHERE "
                 "table_schema=current_schema() AND table_name='" +
                 table + "'") == "1";
    }
    return stored("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='" + table +
                  "'") == "1";
  }

  // Every table's columns with their types, and every index, in one text.
  std::string shape() {
    if (GetParam() == StorageKind::postgresql) {
      return postgres_text(
          "SELECT string_agg(x, ', ' ORDER BY x) FROM (SELECT table_name || '.' || "
          "column_name || ' ' || data_type || ' ' || is_nullable || ' ' || "
          "coalesce(column_default, '') AS x FROM information_schema.columns WHERE "
          "table_schema=current_schema() UNION ALL SELECT 'index ' || indexname || ' ' || "
          "indexdef FROM pg_indexes WHERE schemaname=current_schema()) AS shape");
    }
    std::string text;
    for (const auto& row : sqlite_rows(
             database_file(),
             "SELECT m.name || '.' || p.name || ' ' || p.type || ' ' || p.\"notnull\" || ' ' || "
             "coalesce(p.dflt_value, '') || ' ' || p.pk FROM sqlite_master m, "
             "pragma_table_info(m.name) p WHERE m.type='table' UNION ALL SELECT 'index ' || "
             "name || ' ' || tbl_name FROM sqlite_master WHERE type='index' ORDER BY 1")) {
      text += row[0] + ", ";
    }
    return text;
  }
};
LANJIAN_ON_BOTH_STORAGES(Upgrade);

std::string ms(TimePoint time) {
  return std::to_string(server::epoch_ms(time));
}

struct EarlierShape {
  const char* name;
  Statements tables;
  bool columns_added;  // sessions' last use and acknowledgements' time are there
};

// Every shape a database could have before versions, with a session and an acknowledgement
// in it: ends in a new database's tables at the current version; what was stored is kept,
// and what the added columns hold is kept too (filled only where they were added).
TEST_P(Upgrade, EveryEarlierShapeEndsAsANewDatabase) {
  const std::string new_shape = shape();
  ASSERT_FALSE(new_shape.empty());
  EXPECT_EQ(stored("SELECT version FROM schema_version"), std::to_string(server::kSchemaVersion));

  const EarlierShape shapes[] = {
      {"version 1", kVersion1Tables, false},
      {"version 1 with the added columns", joined({&kVersion1Tables, &kAddedColumns}), true},
      {"version 2 before versions", joined({&kVersion1Tables, &kAddedColumns, &kSignInTables}),
       true},
  };
  const TimePoint began = system_now() - std::chrono::hours(24 * 20);
  const TimePoint used = began + std::chrono::hours(24 * 5);
  const TimePoint acknowledged = began + std::chrono::hours(24 * 6);
  for (const EarlierShape& earlier : shapes) {
    SCOPED_TRACE(earlier.name);
    Statements rows = {
        "INSERT INTO users VALUES('" + std::string(kAlice) + "','alice@example.com','hash')",
        "INSERT INTO prompts VALUES('" + std::string(kAlice) + "','p','{}')",
    };
    if (earlier.columns_added) {
      rows.push_back(
          "INSERT INTO sessions(session_hash,user_id,created_at,last_used_at) "
          "VALUES('s','" +
          std::string(kAlice) + "'," + ms(began) + "," + ms(used) + ")");
      rows.push_back(
          "INSERT INTO operations(user_id,operation_id,acknowledgement,prompt_id,"
          "acknowledged_at) VALUES('" +
          std::string(kAlice) + "','o1','{}','p'," + ms(acknowledged) + ")");
    } else {
      rows.push_back("INSERT INTO sessions VALUES('s','" + std::string(kAlice) + "'," + ms(began) +
                     ")");
      rows.push_back("INSERT INTO operations VALUES('" + std::string(kAlice) + "','o1','{}')");
    }
    write_database(joined({&earlier.tables, &rows}));
    const std::int64_t before_open = server::epoch_ms(system_now());
    reopen();
    const std::int64_t after_open = server::epoch_ms(system_now());

    EXPECT_EQ(shape(), new_shape);
    EXPECT_EQ(stored("SELECT version FROM schema_version"), std::to_string(server::kSchemaVersion));
    EXPECT_EQ(stored("SELECT data FROM prompts WHERE id='p'"), "{}");
    if (earlier.columns_added) {
      EXPECT_EQ(stored("SELECT last_used_at FROM sessions"), ms(used));
      EXPECT_EQ(stored("SELECT acknowledged_at FROM operations"), ms(acknowledged));
      EXPECT_EQ(stored("SELECT prompt_id FROM operations"), "p");
    } else {
      EXPECT_EQ(stored("SELECT last_used_at FROM sessions"), ms(began));
      const std::int64_t given = std::stoll(stored("SELECT acknowledged_at FROM operations"));
      EXPECT_GE(given, before_open);
      EXPECT_LE(given, after_open);
    }
    const auto user = storage_->session_user("s", server::epoch_ms(system_now()));
    ASSERT_TRUE(user) << user.error();
    EXPECT_TRUE(user->has_value());
  }
}

TEST_P(Upgrade, SessionsAndAcknowledgementsOfAnEarlierReleaseKeepWorking) {
  using std::chrono::hours;
  const TimePoint now = system_now();
  const std::string acknowledgement =
      R"({"accepted":true,"accepted_revision":1,"id":"p","operation_id":"o1","prompt":{}})";
  write_database(joined({&kVersion1Tables}));
  change_database({
      std::string("INSERT INTO users VALUES('") + kAlice + "','alice@example.com','hash')",
      "INSERT INTO sessions VALUES('recent','" + std::string(kAlice) + "'," +
          ms(now - hours(24 * 10)) + ")",
      "INSERT INTO sessions VALUES('idle','" + std::string(kAlice) + "'," +
          ms(now - hours(24 * 31)) + ")",
      "INSERT INTO prompts VALUES('" + std::string(kAlice) + "','p','" +
          change("p", "o1", 0, "旧版本的").dump() + "')",
      "INSERT INTO operations VALUES('" + std::string(kAlice) + "','o1','" + acknowledgement + "')",
  });
  reopen();
  reopen();  // a second start finds everything in place and changes nothing

  // A session counts as last used when it began.
  const auto recent = storage_->session_user("recent", server::epoch_ms(now));
  ASSERT_TRUE(recent) << recent.error();
  EXPECT_TRUE(recent->has_value());
  const auto idle = storage_->session_user("idle", server::epoch_ms(now));
  ASSERT_TRUE(idle) << idle.error();
  EXPECT_FALSE(idle->has_value());

  // An acknowledgement counts as given at the upgrade: still answered for thirty days.
  const json again = push_ok(json::array({change("p", "o1", 0, "旧版本的")}), kAlice, now);
  EXPECT_EQ(again[0], json::parse(acknowledgement));
  push_ok(json::array({change("q", "q1", 0, "新")}), kAlice,
          now + hours(24 * 30) + std::chrono::minutes(1));
  EXPECT_EQ(rows_in("operations"), 1) << "then forgotten";
}

// A newer release may have changed any table; this one must not write to its database,
// however much of it looks familiar.
TEST_P(Upgrade, ANewerSchemaIsRefusedAndLeftAsItIs) {
  const std::string newer = std::to_string(server::kSchemaVersion + 1);
  storage_.reset();
  change_database({"UPDATE schema_version SET version=" + newer, "DROP TABLE server_secrets"});

  const auto refused = open_storage();
  ASSERT_FALSE(refused);
  EXPECT_EQ(said(refused.error()), "the database was written by a newer lanjian-server (schema " +
                                       newer + "; this one knows " +
                                       std::to_string(server::kSchemaVersion) +
                                       "): run that release or a newer one");
  EXPECT_EQ(stored("SELECT version FROM schema_version"), newer);
  EXPECT_FALSE(has_table("server_secrets")) << "no migration ran";
  EXPECT_EQ(rows_in("users"), 2);
}

// A migration that fails part of the way (here an operator's trigger refuses the fill of the
// acknowledgements' time, after other steps ran) leaves the earlier database whole, and
// succeeds once the cause is gone.
TEST_P(Upgrade, AFailedMigrationLeavesTheDatabaseAsItWas) {
  const std::string refusal = "operations are read-only here";
  const Statements refuse_updates =
      GetParam() == StorageKind::postgresql
          ? Statements{"CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                       "$$BEGIN RAISE EXCEPTION '" +
                           refusal + "'; END$$",
                       "CREATE TRIGGER refuse BEFORE UPDATE ON operations FOR EACH ROW "
                       "EXECUTE FUNCTION refuse()"}
          : Statements{"CREATE TRIGGER refuse BEFORE UPDATE ON operations BEGIN "
                       "SELECT RAISE(ABORT, '" +
                       refusal + "'); END"};
  const Statements rows = {
      "INSERT INTO users VALUES('" + std::string(kAlice) + "','alice@example.com','hash')",
      "INSERT INTO sessions VALUES('s','" + std::string(kAlice) + "',1000)",
      "INSERT INTO operations VALUES('" + std::string(kAlice) + "','o1','{}')",
  };
  write_database(joined({&kVersion1Tables, &rows, &refuse_updates}));
  const std::string earlier_shape = shape();

  const auto failed = open_storage();
  ASSERT_FALSE(failed);
  EXPECT_NE(said(failed.error()).find(refusal), std::string::npos) << failed.error();
  EXPECT_EQ(shape(), earlier_shape);
  EXPECT_FALSE(has_table("schema_version"));
  EXPECT_FALSE(has_table("sign_in_attempts"));
  EXPECT_EQ(stored("SELECT created_at FROM sessions"), "1000");
  EXPECT_EQ(rows_in("operations"), 1);

  change_database({"DROP TRIGGER refuse" +
                   std::string(GetParam() == StorageKind::postgresql ? " ON operations" : "")});
  reopen();
  EXPECT_EQ(stored("SELECT version FROM schema_version"), std::to_string(server::kSchemaVersion));
  EXPECT_EQ(stored("SELECT last_used_at FROM sessions"), "1000");
}

// Servers started at once on one earlier database: one migrates, the others wait for it and
// find nothing left to do; every one of them opens.
TEST_P(Upgrade, ServersStartingAtOnceAllOpenTheMigratedDatabase) {
  constexpr int kServers = 4;
  const Statements rows = {
      "INSERT INTO users VALUES('" + std::string(kAlice) + "','alice@example.com','hash')",
      "INSERT INTO sessions VALUES('s','" + std::string(kAlice) + "',1000)",
  };
  write_database(joined({&kVersion1Tables, &rows}));
  std::vector<std::string> failures(kServers);
  std::latch start(kServers);
  std::vector<std::thread> servers;
  for (int server = 0; server < kServers; ++server) {
    servers.emplace_back([&, server] {
      start.arrive_and_wait();
      auto opened = open_storage();
      if (!opened) failures[static_cast<std::size_t>(server)] = said(opened.error());
    });
  }
  for (std::thread& server : servers) server.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(stored("SELECT count(*) FROM schema_version"), "1");
  EXPECT_EQ(stored("SELECT version FROM schema_version"), std::to_string(server::kSchemaVersion));
  EXPECT_EQ(stored("SELECT last_used_at FROM sessions"), "1000");
}

}  // namespace
}  // namespace lanjian::testing
