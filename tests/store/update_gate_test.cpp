/*
 * Tests the update gate: major_version reading a leading version number, required_major reading a
 * platform's minimum from JSON, and before_update, which backs up an owner's library and then
 * copies the database to data/vault-before-update.sqlite3. The fixture counts rows in that copy
 * and backup folders per owner. The cases check that a signed-in owner with pending changes is
 * refused with nothing written, that a failed library backup stops before the copy, that the copy
 * is mode 0600 under any umask, and that a locked destination fails quickly.
 */
#include "store/update_gate.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "backup_fixture.h"

namespace lanjian {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::prompt;

// The table sets the rules: leading white space and one '+' are skipped, and the digits must be
// followed by a dot, with anything after it, or by white space up to the end. A '-', a doubled
// '+', no digits, or any other character gives 0. Example: 18446744073709551616 is one past the
// 64-bit maximum, so it overflows to 0.
TEST(MajorVersion, ReadsTheNumberBeforeTheFirstDot) {
  const struct {
    std::string_view text;
    std::uint64_t expected;
  } cases[] = {
      {"14.2.1", 14},
      {" 13.0\n", 13},
      {"6.1.0-13-amd64", 6},
      {"15", 15},
      {"+15.1", 15},
      {"\u3000\t26\n", 26},
      {"14.\xff", 14},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", 0},
      {"", 0},
      {"+", 0},
      {"++14", 0},
      {"-14", 0},
      {"14a.1", 0},
      {"14 .1", 0},
      {".14", 0},
      {"\xff"
       "14.1",
       0},
      {std::string_view("\xE2\x00\x80"
                        "14",
                        5),
       0},  // a broken sequence is no white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(major_version(c.text), c.expected);
  }
}

// Only an integer above zero under the platform's key counts. Strings, zero, negatives, fractions,
// 14.0 written as a float, null, a missing key and a non-object all give nullopt. The full uint64
// maximum is accepted.
TEST(RequiredMajor, OnlyAPositiveIntegerOfTheSystemsMember) {
  const struct {
    const char* minimum;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {R"({"macos":13})", 13},
      {R"({"macos":18446744073709551615})", 18446744073709551615ULL},
      {R"({})", std::nullopt},
      {R"({"linux":6})", std::nullopt},
      {R"({"macos":"13.0"})", std::nullopt},
      {R"({"macos":0})", std::nullopt},
      {R"({"macos":-2})", std::nullopt},
      {R"({"macos":1.5})", std::nullopt},
      {R"({"macos":14.0})", std::nullopt},
      {R"({"macos":null})", std::nullopt},
      {R"([13])", std::nullopt},
  };
  simdjson::dom::parser parser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minimum);
    simdjson::dom::element minimum;
    // get returns an error code, so false means the JSON parsed.
    ASSERT_FALSE(parser.parse(std::string_view(c.minimum)).get(minimum));
    EXPECT_EQ(required_major(minimum, "macos"), c.expected);
  }
}

class UpdateGateTest : public testing::LibraryTest {
 protected:
  // The fixed path where before_update and database_backup write the database copy.
  fs::path copy_path() { return dir_.path() / "data" / "vault-before-update.sqlite3"; }

  // Opens the copy as a separate database, so the count reflects what reached the file.
  std::int64_t rows_in_copy() {
    auto copy = open_database(copy_path().string());
    EXPECT_TRUE(copy) << copy.error();
    auto count = Statement::prepare(copy->get(), "SELECT count(*) FROM entries");
    EXPECT_TRUE(count) << count.error();
    EXPECT_TRUE(count->step());
    return count->integer(0);
  }

  // A folder that was never created counts as 0 backups. Otherwise each entry in the owner's
  // folder counts as one backup.
  std::size_t backup_folders(std::string_view owner) {
    const fs::path folder = dir_.path() / "data" / "backups" / owner;
    if (!fs::exists(folder)) return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }
};

// A guest may update with pending operations. Each call adds a backup folder, while the single
// database copy is replaced by the latest one.
TEST_F(UpdateGateTest, AGuestWithPendingChangesBacksUpTheLibraryAndTheDatabase) {
  put(prompt("a-1", "t", "b"), "guest", "pending-op");

  ASSERT_TRUE(before_update(store(), "guest"));
  EXPECT_EQ(backup_folders("guest"), 1u);
  EXPECT_EQ(rows_in_copy(), 1);

  put(prompt("a-2", "t", "b"), "guest", "pending-op");
  // The fake time moves one second between the two calls, after which two folders are expected.
  time_ += 1s;
  ASSERT_TRUE(before_update(store(), "guest"));
  EXPECT_EQ(backup_folders("guest"), 2u);
  EXPECT_EQ(rows_in_copy(), 2);  // one copy, the latest
}

// The copy holds the session and every prompt: new or left by an earlier release, it is the
// owner's alone whatever the umask.
TEST_F(UpdateGateTest, TheDatabaseCopyIsTheOwnersAloneWhateverTheUmask) {
  // With umask 0, new files keep whatever mode the code requests. On the second pass the existing
  // copy is widened to 0666 first, so database_backup must also narrow a file it finds already
  // there.
  const mode_t saved = ::umask(0);
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    if (existing) fs::permissions(copy_path(), fs::perms(0666));
    ASSERT_TRUE(store().database_backup());
    struct stat info {};
    ASSERT_EQ(::stat(copy_path().c_str(), &info), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
  ::umask(saved);
}

// A signed-in owner's pending operation must reach the service first, and the refusal leaves
// neither a backup folder nor a database copy.
TEST_F(UpdateGateTest, ASignedInOwnerWithPendingChangesIsRefusedAndNothingIsWritten) {
  put(prompt("a-1", "t", "b"), "user-7");
  put(prompt("a-2", "t", "b"), "user-7", "pending-op");

  auto refused = before_update(store(), "user-7");
  ASSERT_FALSE(refused);
  EXPECT_EQ(said(refused.error()), "请先同步待上传内容，再安装更新。");
  EXPECT_EQ(backup_folders("user-7"), 0u);
  EXPECT_FALSE(fs::exists(copy_path()));

  // Storing a-2 again without an operation id clears its pending mark, so the same call then
  // succeeds and copies both rows.
  put(prompt("a-2", "t", "b"), "user-7");  // the service confirmed it
  ASSERT_TRUE(before_update(store(), "user-7"));
  EXPECT_EQ(backup_folders("user-7"), 1u);
  EXPECT_EQ(rows_in_copy(), 2);
}

TEST_F(UpdateGateTest, AFailedLibraryBackupStopsBeforeTheDatabaseCopy) {
  // A plain file stands where the backup directory's parent should be, so creating the folder
  // under it fails with ENOTDIR.
  testing::write_file(dir_.path() / "file", "");
  ASSERT_TRUE(store().change_backup_dir((dir_.path() / "file" / "b").string()));
  auto refused = before_update(store(), "guest");
  ASSERT_FALSE(refused);
  // rfind with position 0 checks that the message starts with the strerror text.
  EXPECT_EQ(said(refused.error()).rfind(std::strerror(ENOTDIR), 0), 0u) << refused.error();
  EXPECT_FALSE(fs::exists(copy_path()));
}

TEST_F(UpdateGateTest, ALockedDestinationEndsTheCopyAtOnce) {
  put(prompt("a-1", "t", "b"));
  // The first backup creates the copy, giving the second connection a file to open and lock.
  ASSERT_TRUE(store().database_backup());
  auto holder = open_database(copy_path().string());
  ASSERT_TRUE(holder);
  // The exclusive transaction on the copy blocks any writer. The next backup must return SQLite's
  // locked error within two seconds.
  ASSERT_TRUE(execute(holder->get(), "BEGIN EXCLUSIVE"));

  const auto started = std::chrono::steady_clock::now();
  auto copied = store().database_backup();
  ASSERT_FALSE(copied);
  EXPECT_EQ(said(copied.error()), "database is locked");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace lanjian
