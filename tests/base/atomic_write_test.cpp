#include "base/atomic_write.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/temp_dir.h"

namespace lanjian {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(TemporarySibling, ReplacesOrAddsTheExtension) {
  const struct {
    const char* target;
    const char* temporary;
  } cases[] = {
      {"/b/prompts.md", "/b/prompts.tmp"},
      {"/b/restore.json", "/b/restore.tmp"},
      {"/b/archive.tar.gz", "/b/archive.tar.tmp"},
      {"/b/notes", "/b/notes.tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(temporary_sibling(c.target), std::filesystem::path(c.temporary));
  }
}

TEST(AtomicWrite, ReplacesTheFileAndLeavesNoTemporary) {
  TempDir dir;
  const auto target = dir.path() / "prompts.md";
  write_file(target, "old content that is longer than the new");

  ASSERT_TRUE(atomic_write(target, "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "prompts.tmp"));

  ASSERT_TRUE(atomic_write(dir.path() / "fresh.json", ""));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "fresh.json"));
}

// Real calls, except that `write` stores at most `chunk` bytes and some calls fail.
class ScriptedCalls : public FileCalls {
 public:
  std::size_t chunk = SIZE_MAX;
  int interrupt_every = 0;            // every Nth write fails with EINTR
  std::size_t fail_after = SIZE_MAX;  // bytes stored before writes fail with ENOSPC
  bool store_nothing = false;
  bool sync_fails = false;
  std::size_t stored = 0;

  ssize_t write(int descriptor, const void* bytes, std::size_t count) override {
    if (interrupt_every && ++calls_ % interrupt_every == 0) return set_errno(EINTR);
    if (store_nothing) return 0;
    if (stored >= fail_after) return set_errno(ENOSPC);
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
  calls.interrupt_every = 3;

  ASSERT_TRUE(atomic_write(target, bytes, calls));
  EXPECT_EQ(read_file(target), bytes);
}

TEST(AtomicWrite, AFailureLeavesTheTemporaryBesideTheIntactOldFile) {
  const struct {
    const char* name;
    void (*arrange)(ScriptedCalls&);
    std::string message_part;
  } cases[] = {
      {"disk full mid-write", [](ScriptedCalls& c) { c.fail_after = 5; }, std::strerror(ENOSPC)},
      {"write stores nothing", [](ScriptedCalls& c) { c.store_nothing = true; },
       "failed to write whole buffer"},
      {"flush fails", [](ScriptedCalls& c) { c.sync_fails = true; }, std::strerror(EIO)},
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
    EXPECT_NE(written.error().find(c.message_part), std::string::npos) << written.error();
    EXPECT_NE(written.error().find("prompts.tmp"), std::string::npos) << written.error();
    EXPECT_EQ(read_file(target), "# 岚笺\n\nold");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "prompts.tmp"));
  }
}

TEST(AtomicWrite, AnUncreatableTemporaryIsTheSystemsError) {
  TempDir dir;
  write_file(dir.path() / "file", "");
  const Result<void> written = atomic_write(dir.path() / "file" / "prompts.md", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::string(std::strerror(ENOTDIR)) + ": " +
                                 (dir.path() / "file/prompts.tmp").string());
}

TEST(WriteWholeFile, TruncatesInPlaceAndReportsTheSystemsError) {
  TempDir dir;
  const auto target = dir.path() / "岚笺-2026-03-01.md";
  write_file(target, "a longer old text");
  ASSERT_TRUE(write_whole_file(target, "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "岚笺-2026-03-01.tmp"));

  ScriptedCalls calls;
  calls.fail_after = 2;
  const Result<void> written = write_whole_file(target, "newer", calls);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::string(std::strerror(ENOSPC)) + ": " + target.string());
  EXPECT_EQ(read_file(target), "ne");
}

}  // namespace
}  // namespace lanjian
