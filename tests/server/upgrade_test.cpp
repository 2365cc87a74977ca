// A database an earlier release wrote (sessions without their last use, acknowledgements
// without their prompt and time) opened by this one: upgraded in place, nothing lost.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "storage_fixture.h"

namespace lanjian::testing {
namespace {

// The tables as the earlier release made them.
constexpr const char* kEarlierSchema[] = {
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

class Upgrade : public StorageTest {
 protected:
  // Replaces the storage with one opened on the earlier release's tables holding `rows`
  // (INSERT statements).
  void reopen_on_earlier_tables(const std::vector<std::string>& rows) {
    storage_.reset();
    if (GetParam() == StorageKind::postgresql) {
      empty_postgres();
      for (const char* statement : kEarlierSchema) postgres_text(statement);
      for (const std::string& row : rows) postgres_text(row);
    } else {
      std::filesystem::remove_all(dir_.path() / "data");
      std::filesystem::create_directory(dir_.path() / "data");
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open((dir_.path() / "data" / "server.sqlite3").c_str(), &db), SQLITE_OK);
      for (const char* statement : kEarlierSchema) {
        EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
      }
      for (const std::string& row : rows) {
        EXPECT_EQ(sqlite3_exec(db, row.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
      }
      sqlite3_close(db);
    }
    reopen();
  }

  void reopen() {
    storage_.reset();
    if (GetParam() == StorageKind::postgresql) {
      auto opened = server::PostgresStorage::open(*test_postgres());
      ASSERT_TRUE(opened) << opened.error();
      storage_ = std::move(*opened);
    } else {
      auto opened = server::SqliteStorage::open(dir_.path() / "data");
      ASSERT_TRUE(opened) << opened.error();
      storage_ = std::move(*opened);
    }
  }
};
LANJIAN_ON_BOTH_STORAGES(Upgrade);

TEST_P(Upgrade, SessionsAndAcknowledgementsOfAnEarlierReleaseKeepWorking) {
  using std::chrono::hours;
  const TimePoint now = system_now();
  const auto ms = [](TimePoint time) { return std::to_string(server::epoch_ms(time)); };
  const std::string acknowledgement =
      R"({"accepted":true,"accepted_revision":1,"id":"p","operation_id":"o1","prompt":{}})";
  reopen_on_earlier_tables({
      std::string("INSERT INTO users VALUES('") + kAlice + "','alice@example.com','hash')",
      "INSERT INTO sessions VALUES('recent','" + std::string(kAlice) + "'," +
          ms(now - hours(24 * 10)) + ")",
      "INSERT INTO sessions VALUES('idle','" + std::string(kAlice) + "'," +
          ms(now - hours(24 * 31)) + ")",
      "INSERT INTO prompts VALUES('" + std::string(kAlice) + "','p','" +
          change("p", "o1", 0, "旧版本的").dump() + "')",
      "INSERT INTO operations VALUES('" + std::string(kAlice) + "','o1','" + acknowledgement + "')",
  });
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

}  // namespace
}  // namespace lanjian::testing
