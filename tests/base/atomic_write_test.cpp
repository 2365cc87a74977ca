/*
 * Tests atomic_write, which replaces a file through a temporary file beside it, and
 * write_whole_file, which rewrites a file in place. ScriptedCalls wraps the real FileCalls so a
 * test can shorten, interrupt or fail writes, fail the flush, or make temporary names appear
 * taken; both functions accept it in place of the default calls. The checks read the folder back
 * with names_in and the permission bits with mode_of, to show what is left on disk after success
 * and after each failure.
 */
#include "base/atomic_write.h"
#include "base/file_system.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace lanjian {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Lists a folder's names in sorted order, so comparisons do not depend on directory order.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// lstat reports on a link itself rather than on its target; only the permission bits are kept, and
// 0 means the path could not be read.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST(AtomicWrite, ReplacesTheFileAndLeavesNoTemporary) {
  TempDir dir;
  const auto target = dir.path() / "prompts.md";
  // The old text is longer than the new, so any tail left behind would show.
  write_file(target, "old content that is longer than the new");

  ASSERT_TRUE(atomic_write(target, "new"));
  EXPECT_EQ(read_file(target), "new");

  ASSERT_TRUE(atomic_write(dir.path() / "fresh.json", ""));
  // Only the two target files remain: no temporary is left in the folder.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fresh.json", "prompts.md"}));
}

// A shared backup folder may hold links planted where a fixed temporary name would be.
TEST(AtomicWrite, NeverWritesThroughALinkPlantedInTheFolder) {
  TempDir dir;
  const auto victim = dir.path() / "victim";
  write_file(victim, "someone's file");
  std::filesystem::create_directory(dir.path() / "backup");
  // Links under two fixed names a temporary could take, each pointing at a file outside the
  // folder.
  for (const char* name : {"prompts.tmp", "prompts.md.tmp"}) {
    std::filesystem::create_symlink(victim, dir.path() / "backup" / name);
  }

  ASSERT_TRUE(atomic_write(dir.path() / "backup" / "prompts.md", "the library"));
  EXPECT_EQ(read_file(victim), "someone's file");
  EXPECT_EQ(read_file(dir.path() / "backup" / "prompts.md"), "the library");
  // The links stay in place and the victim is untouched, so the temporary was made under some
  // other name.
  EXPECT_EQ(names_in(dir.path() / "backup"),
            (std::vector<std::string>{"prompts.md", "prompts.md.tmp", "prompts.tmp"}));
}

// Real calls, except that `write` stores at most `chunk` bytes and some calls fail.
class ScriptedCalls : public FileCalls {
 public:
  // Largest number of bytes one write call stores; SIZE_MAX means no limit.
  std::size_t chunk = SIZE_MAX;
  int interrupt_every = 0;            // every Nth write fails with EINTR
  std::size_t fail_after = SIZE_MAX;  // bytes stored before writes fail with ENOSPC
  // Write calls return 0 and store nothing, like a write that makes no progress.
  bool store_nothing = false;
  bool sync_fails = false;
  // Counts down; each open made while it is above zero fails with EEXIST and creates nothing.
  int taken_names = 0;  // the first creations find their name taken
  std::size_t stored = 0;

  int open(const char* path, int flags, mode_t mode) override {
    if (taken_names > 0) {
      --taken_names;
      return static_cast<int>(set_errno(EEXIST));
    }
    return FileCalls::open(path, flags, mode);
  }

  ssize_t write(int descriptor, const void* bytes, std::size_t count) override {
    // The counter advances on every write call, so with 3 the third, sixth and later calls fail
    // before any other rule is checked.
    if (interrupt_every && ++calls_ % interrupt_every == 0) return set_errno(EINTR);
    if (store_nothing) return 0;
    if (stored >= fail_after) return set_errno(ENOSPC);
    // Clamps to the chunk size and to the room left before fail_after; with fail_after 5 the first
    // call stores 5 bytes and the next fails with ENOSPC.
    count = std::min({count, chunk, fail_after - stored});
    const ssize_t written = FileCalls::write(descriptor, bytes, count);
    if (written > 0) stored += static_cast<std::size_t>(written);
    return written;
  }
  int full_sync(int descriptor) override {
    if (sync_fails) return static_cast<int>(set_errno(EIO));
    return FileCalls::full_sync(descriptor);
  }

 private:
  // Sets errno and returns -1, the convention POSIX calls use for failure.
  static ssize_t set_errno(int code) {
    errno = code;
    return -1;
  }
  int calls_ = 0;
};

TEST(AtomicWrite, ContinuesAfterShortAndInterruptedWrites) {
  TempDir dir;
  const auto target = dir.path() / "restore.json";
  const std::string bytes(10'000, 'x');
  ScriptedCalls calls;
  calls.chunk = 7;
  // 10,000 bytes in 7-byte pieces take 1,429 successful writes; with every third call interrupted,
  // that is 2,143 calls.
  calls.interrupt_every = 3;

  ASSERT_TRUE(atomic_write(target, bytes, calls));
  EXPECT_EQ(read_file(target), bytes);
}

TEST(AtomicWrite, AFailureRemovesItsTemporaryAndLeavesTheOldFileIntact) {
  // A write that stores nothing is reported as EIO, and a thousand taken names outlast
  // atomic_write's attempts, which end in EEXIST.
  const struct {
    const char* name;
    void (*arrange)(ScriptedCalls&);
    int system_error;
  } cases[] = {
      {"disk full mid-write", [](ScriptedCalls& c) { c.fail_after = 5; }, ENOSPC},
      {"write stores nothing", [](ScriptedCalls& c) { c.store_nothing = true; }, EIO},
      {"flush fails", [](ScriptedCalls& c) { c.sync_fails = true; }, EIO},
      {"every name taken", [](ScriptedCalls& c) { c.taken_names = 1000; }, EEXIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto target = dir.path() / "prompts.md";
    write_file(target, "# 岚笺\n\nold");
    ScriptedCalls calls;
    c.arrange(calls);

    const Result<void> written = atomic_write(target, "# 岚笺\n\nthe new library", calls);

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, ErrorCode::file_system);
    EXPECT_EQ(written.error().system_error, c.system_error) << written.error();
    // The temporary it names: beside the target, its name its own.
    EXPECT_TRUE(written.error().detail.starts_with(target.string() + ".")) << written.error();
    EXPECT_TRUE(written.error().detail.ends_with(".tmp")) << written.error();
    EXPECT_EQ(read_file(target), "# 岚笺\n\nold");
    // No temporary survives the failure.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"prompts.md"});
  }
}

TEST(AtomicWrite, DrawsAnotherNameWhileTheTemporarysIsTaken) {
  TempDir dir;
  ScriptedCalls calls;
  // Three names are found taken, then the fourth attempt creates the temporary.
  calls.taken_names = 3;
  ASSERT_TRUE(atomic_write(dir.path() / "restore.json", "{}", calls));
  EXPECT_EQ(read_file(dir.path() / "restore.json"), "{}");
}

TEST(AtomicWrite, AnUncreatableTemporaryIsTheSystemsError) {
  TempDir dir;
  write_file(dir.path() / "file", "");
  // The parent is a regular file, so creating the temporary fails with ENOTDIR, and the detail
  // names its path under that parent.
  const Result<void> written = atomic_write(dir.path() / "file" / "prompts.md", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().system_error, ENOTDIR);
  EXPECT_TRUE(written.error().detail.starts_with((dir.path() / "file/prompts.md.").string()))
      << written.error();
}

// Under any umask the library's files are the owner's alone.
TEST(AtomicWrite, FilesAreOwnerOnlyWhateverTheUmask) {
  TempDir dir;
  // A umask of 0 lets any requested mode through; it is restored before the checks, so a failed
  // assertion cannot leave it at 0 for later tests.
  const mode_t saved = ::umask(0);
  const Result<void> replaced = atomic_write(dir.path() / "restore.json", "{}");
  const Result<void> exported = write_whole_file(dir.path() / "岚笺-2026-03-01.md", "# 岚笺");
  ::umask(saved);
  ASSERT_TRUE(replaced) << replaced.error();
  ASSERT_TRUE(exported) << exported.error();
  for (const char* name : {"restore.json", "岚笺-2026-03-01.md"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mode_of(dir.path() / name), 0600u);
  }
}

TEST(WriteWholeFile, TruncatesInPlaceAndReportsTheSystemsError) {
  TempDir dir;
  const auto target = dir.path() / "岚笺-2026-03-01.md";
  write_file(target, "a longer old text");
  ASSERT_TRUE(write_whole_file(target, "new"));
  EXPECT_EQ(read_file(target), "new");
  // Written in place: no temporary named from the stem is created.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "岚笺-2026-03-01.tmp"));

  ScriptedCalls calls;
  calls.fail_after = 2;
  const Result<void> written = write_whole_file(target, "newer", calls);
  ASSERT_FALSE(written);
  // The error names the target itself, and the file keeps the two bytes written before the failure
  // because it was truncated first.
  EXPECT_EQ(written.error(), file_failure(ENOSPC, target));
  EXPECT_EQ(read_file(target), "ne");
}

}  // namespace
}  // namespace lanjian
