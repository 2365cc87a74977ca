/*
 * Exercises the file-system helpers on a real temporary folder: removing a tree without following
 * links, making owner-only folders, a temporary folder that vanishes unless kept, and a lock on a
 * folder shared across threads. Each test builds its own layout under a TempDir and checks the
 * outcome with std::filesystem and lstat rather than through the helpers.
 */
#include "base/file_system.h"
#include "failure_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "support/temp_dir.h"

namespace lanjian {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Permission bits of the path itself, read with lstat so a symbolic link is not followed; 0 when
// the path cannot be read, which no expected mode equals.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST(RemoveTree, RemovesLinksAsLinksAndNothingTheyPointTo) {
  TempDir dir;
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside / "deep");
  write_file(outside / "deep" / "keep.txt", "theirs");
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree / "a" / "b");
  write_file(tree / "a" / "b" / "file", "x");
  fs::create_directory_symlink(outside, tree / "a" / "to-outside");
  fs::create_symlink(outside / "deep" / "keep.txt", tree / "to-file");
  fs::create_directory_symlink(outside, dir.path() / "link-itself");

  // Both a tree holding links and a lone link are removed; symlink_status asks about the link
  // itself, so a dangling link left behind would still count as existing.
  for (const fs::path& path : {tree, dir.path() / "link-itself"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(remove_tree(path));
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  }
  EXPECT_EQ(read_file(outside / "deep" / "keep.txt"), "theirs");

  // Removing again finds nothing and must fail with ENOENT naming the path rather than report
  // success.
  const Result<void> missing = remove_tree(tree);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), file_failure(ENOENT, tree));
}

TEST(MakePrivateFolders, CreatesEachMissingLevelOwnerOnlyWhateverTheUmask) {
  TempDir dir;
  fs::create_directory(dir.path() / "shared");
  fs::permissions(dir.path() / "shared", fs::perms(0755));
  // With the umask cleared, a folder made with a wide default mode would come out wider than 0700,
  // so 0700 shows the helper sets the mode itself; the umask is restored before any assertion can
  // end the test.
  const mode_t saved = ::umask(0);
  const Result<void> made = make_private_folders(dir.path() / "shared" / "a" / "b");
  ::umask(saved);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(mode_of(dir.path() / "shared"), 0755u);  // what existed is left as it was
  EXPECT_EQ(mode_of(dir.path() / "shared" / "a"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "shared" / "a" / "b"), 0700u);
  // Asking again for folders that already exist succeeds.
  EXPECT_TRUE(make_private_folders(dir.path() / "shared" / "a" / "b"));

  write_file(dir.path() / "file", "");
  // A file where a folder should be, or as its parent, is refused with ENOTDIR naming the whole
  // path asked for.
  for (const fs::path& blocked : {dir.path() / "file", dir.path() / "file" / "below"}) {
    SCOPED_TRACE(blocked);
    const Result<void> refused = make_private_folders(blocked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), file_failure(ENOTDIR, blocked));
  }
}

TEST(TemporaryFolder, IsRemovedUnlessKeptAndKeptOnlyWhereNothingIs) {
  TempDir dir;
  fs::path abandoned;
  {
    auto temporary = TemporaryFolder::create(dir.path(), ".incomplete-");
    ASSERT_TRUE(temporary) << temporary.error();
    abandoned = temporary->path();
    EXPECT_TRUE(abandoned.filename().string().starts_with(".incomplete-"));
    EXPECT_EQ(mode_of(abandoned), 0700u);
    write_file(abandoned / "part", "x");
  }
  EXPECT_FALSE(fs::exists(abandoned));

  fs::create_directories(dir.path() / "taken");
  write_file(dir.path() / "taken" / "old", "old");
  {
    auto temporary = TemporaryFolder::create(dir.path(), ".incomplete-");
    ASSERT_TRUE(temporary) << temporary.error();
    write_file(temporary->path() / "new", "new");
    // Keeping onto a name that exists fails and leaves both folders untouched, so the same
    // temporary can still be kept elsewhere.
    ASSERT_FALSE(temporary->keep(dir.path() / "taken"));
    ASSERT_TRUE(temporary->keep(dir.path() / "placed"));
  }
  EXPECT_EQ(read_file(dir.path() / "placed" / "new"), "new");
  EXPECT_EQ(read_file(dir.path() / "taken" / "old"), "old");
  // Only taken and placed remain: the removed first folder and the moved second leave nothing else
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(FolderLock, ASecondHolderWaitsForTheFirst) {
  TempDir dir;
  std::optional<FolderLock> first;
  {
    auto acquired = FolderLock::acquire(dir.path());
    ASSERT_TRUE(acquired) << acquired.error();
    // Moved out of the inner scope so the first lock stays held after the Result that carried it
    // is gone.
    first.emplace(std::move(*acquired));
  }
  std::atomic<bool> second_holds = false;
  std::thread second([&] {
    const auto acquired = FolderLock::acquire(dir.path());
    second_holds = acquired.has_value();
  });
  // Still not holding after 50 ms shows the second acquire is blocked; resetting the first
  // releases it and the join waits for the second to take it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(second_holds);
  first.reset();
  second.join();
  EXPECT_TRUE(second_holds);

  fs::create_directory_symlink(dir.path(), dir.path() / "link");
  // A lock asked for through a symbolic link to the folder is refused.
  EXPECT_FALSE(FolderLock::acquire(dir.path() / "link"));
}

}  // namespace
}  // namespace lanjian
