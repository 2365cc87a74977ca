// On Linux, closing any descriptor of a file drops every POSIX lock the process holds on it,
// including the ones SQLite's connection relies on. These tests open the store the way
// startup does and then let a second program use the same file, which must still see the
// store's process as a user of the database.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "failure_text.h"
#include "store/store.h"
#include "store_fixture.h"

extern char** environ;

namespace lanjian {
namespace {

namespace fs = std::filesystem;
using testing::exec_raw;
using testing::open_raw;
using testing::TempDir;

constexpr const char* kProbeVariable = "LANJIAN_LOCK_PROBE";

enum ProbeStatus {
  kStoreLockSeen = 0,
  kNoStoreLock = 10,
  kProbeFailed = 11,
};

// SQLite's lock bytes in the database file (unix VFS): pending, reserved, then the shared range.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kLockBytes = 2 + 510;

// The second program: reports whether another process holds one of SQLite's locks on the
// database, then opens, reads and closes it as any SQLite program would.
int probe(const char* database) {
  const int fd = ::open(database, O_RDONLY);
  if (fd < 0) return kProbeFailed;
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  query.l_start = kPendingByte;
  query.l_len = kLockBytes;
  const bool queried = ::fcntl(fd, F_GETLK, &query) == 0;
  ::close(fd);
  if (!queried) return kProbeFailed;

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
          SQLITE_OK) {
    sqlite3_close(db);
    return kProbeFailed;
  }
  if (sqlite3_close(db) != SQLITE_OK) return kProbeFailed;
  return query.l_type == F_UNLCK ? kNoStoreLock : kStoreLockSeen;
}

// The test program doubles as the probe: started with the variable set, it probes and exits
// before any test runs.
[[maybe_unused]] const bool probe_mode = [] {
  if (const char* database = std::getenv(kProbeVariable)) std::_Exit(probe(database));
  return false;
}();

int run_probe(const fs::path& database) {
  std::string variable = std::string(kProbeVariable) + "=" + database.string();
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
  environment.push_back(variable.data());
  environment.push_back(nullptr);
  char program[] = "/proc/self/exe";
  char* arguments[] = {program, nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, program, nullptr, nullptr, arguments, environment.data()) != 0) {
    return -1;
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void expect_store_keeps_its_locks(Store& store) {
  const fs::path database = store.data_dir() / kDatabaseName;
  const fs::path log = database.string() + "-wal";
  ASSERT_TRUE(fs::exists(log));

  EXPECT_EQ(run_probe(database), kStoreLockSeen);
  // A second program that believed itself the last user would have removed the log.
  EXPECT_TRUE(fs::exists(log));
  ASSERT_TRUE(store.set_meta("after-probe", "kept"));
  EXPECT_EQ(store.meta("after-probe").value(), "kept");
}

TEST(StoreLocks, KeptAfterTheMigrationCopy) {
  TempDir temp;
  {
    const Database legacy = open_raw(temp.path() / kDatabaseName);
    exec_raw(legacy.get(), "CREATE TABLE old(x); INSERT INTO old VALUES(1);");
  }
  auto store = Store::open(temp.path());
  ASSERT_TRUE(store) << store.error();
  ASSERT_TRUE(fs::exists(temp.path() / kMigrationCopyName));
  expect_store_keeps_its_locks(*store);
}

TEST(StoreLocks, KeptWhenOpeningTheCurrentVersion) {
  TempDir temp;
  { ASSERT_TRUE(Store::open(temp.path())); }
  auto store = Store::open(temp.path());
  ASSERT_TRUE(store) << store.error();
  expect_store_keeps_its_locks(*store);
}

}  // namespace
}  // namespace lanjian
