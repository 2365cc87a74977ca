// A lanjian-cli device against a real lanjian-server: while the account's library is as the
// device last merged it, its sync is answered 304 and writes nothing to the device's store; a
// change elsewhere is pulled and merged whole again.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "device.h"
#include "fault_proxy.h"
#include "running_server.h"
#include "support/temp_dir.h"

namespace lanjian::testing {
namespace {

// Whether another connection committed to a database since the last look: SQLite's
// data_version, read on a connection of the test's own.
class CommitWatch {
 public:
  explicit CommitWatch(const std::filesystem::path& file) {
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
    last_ = version();
  }
  CommitWatch(const CommitWatch&) = delete;
  CommitWatch& operator=(const CommitWatch&) = delete;
  ~CommitWatch() { sqlite3_close(db_); }

  bool committed_since() {
    const std::int64_t now = version();
    const bool moved = now != last_;
    last_ = now;
    return moved;
  }

 private:
  std::int64_t version() {
    sqlite3_stmt* statement = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    EXPECT_NE(value, -1) << sqlite3_errmsg(db_);
    return value;
  }

  sqlite3* db_ = nullptr;
  std::int64_t last_ = -1;
};

constexpr const char* kSyncPath = "/api/prompts/sync";

TEST(UnchangedPull, IsAnsweredNotModifiedAndWritesNothingToTheStore) {
  TempDir dir;
  RunningServer server(dir.path() / "server");
  FaultProxy proxy(server.port(), 1);  // faults off: it only shows what was answered
  Device laptop(dir.path() / "laptop", proxy.url());
  Device phone(dir.path() / "phone", proxy.url());
  sign_in(laptop, server, proxy.url());
  sign_in(phone, server, proxy.url());

  laptop.save("周报", "本周总结");
  ASSERT_EQ(laptop.call("sync")["status"], "synced");
  const json merged = phone.call("sync");
  ASSERT_EQ(merged["status"], "synced");
  ASSERT_EQ(visible(merged).size(), 1u);
  ASSERT_EQ(proxy.get_statuses(kSyncPath).back(), 200);

  CommitWatch phone_store(dir.path() / "phone" / "vault.sqlite3");
  const json again = phone.call("sync");
  EXPECT_EQ(again["status"], "synced") << "as after a pull that found nothing new";
  EXPECT_EQ(again["entries"], merged["entries"]);
  EXPECT_EQ(proxy.get_statuses(kSyncPath).back(), 304);
  EXPECT_FALSE(phone_store.committed_since()) << "a 304 wrote to the device's store";
  // Yet the status says the library was confirmed just now, not at the run that wrote.
  ASSERT_TRUE(again["last_synced"].is_string());
  EXPECT_GT(again["last_synced"].get<std::string>(), merged["last_synced"].get<std::string>());

  // A change on another device: the whole library again, merged and its tag kept.
  laptop.save("日报", "今天");
  ASSERT_EQ(laptop.call("sync")["status"], "synced");
  const json changed = phone.call("sync");
  EXPECT_EQ(changed["status"], "synced");
  EXPECT_EQ(proxy.get_statuses(kSyncPath).back(), 200);
  EXPECT_TRUE(phone_store.committed_since());
  EXPECT_EQ(visible(changed).size(), 2u);
  phone.call("sync");
  EXPECT_EQ(proxy.get_statuses(kSyncPath).back(), 304);

  laptop.finish();
  phone.finish();
}

// Signing out and in again may leave the device without the rows the held tag named: the first
// pull after a sign-in is merged whole.
TEST(UnchangedPull, ASignInForgetsTheTagHeldBefore) {
  TempDir dir;
  RunningServer server(dir.path() / "server");
  FaultProxy proxy(server.port(), 1);
  Device laptop(dir.path() / "laptop", proxy.url());
  sign_in(laptop, server, proxy.url());
  laptop.save("周报", "本周总结");
  ASSERT_EQ(laptop.call("sync")["status"], "synced");
  laptop.call("sync");
  ASSERT_EQ(proxy.get_statuses(kSyncPath).back(), 304);

  ASSERT_EQ(laptop.call("logout", {{"clear", true}})["owner"], "guest");
  sign_in(laptop, server, proxy.url());
  const json after = laptop.call("sync");
  EXPECT_EQ(proxy.get_statuses(kSyncPath).back(), 200);
  EXPECT_EQ(visible(after).size(), 1u) << "the library came back whole";
  laptop.finish();
}

}  // namespace
}  // namespace lanjian::testing
