#include "base/descriptor_output.h"
#include "failure_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "base/descriptor.h"
#include "support/temp_dir.h"

namespace lanjian {
namespace {

using testing::read_file;
using testing::TempDir;

// Pieces of every size arrive whole and in order: those that fill up a block, those of a
// block or more, and what is held at the end.
TEST(DescriptorOutput, WritesEveryPieceInOrder) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "out";
  const Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_GE(file.get(), 0);
  constexpr std::size_t kBlock = DescriptorOutput::kBlockSize;
  const std::vector<std::size_t> sizes = {
      0, 1, kBlock - 2, 3, kBlock, kBlock - 1, 1, 1, 70000, 5, kBlock * 3, kBlock + 1, 2};
  DescriptorOutput out(file.get(), path);
  std::string expected;
  char mark = 'a';
  for (const std::size_t size : sizes) {
    const std::string piece(size, mark);
    mark = mark == 'z' ? 'a' : static_cast<char>(mark + 1);
    out.append(piece);
    expected += piece;
  }
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(read_file(path), expected);
}

// A reader that is slow to come back finds many blocks waiting rather than one: the writer
// goes on meanwhile.
TEST(DescriptorOutput, APipeWrittenToHoldsManyBlocks) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const Descriptor read_end(ends[0]);
  const Descriptor write_end(ends[1]);
  const DescriptorOutput out(write_end.get(), "pipe");
  // What the system lets a user's pipe hold, where it allows less.
  const std::size_t allowed = std::stoul(read_file("/proc/sys/fs/pipe-max-size"));
  EXPECT_GE(::fcntl(write_end.get(), F_GETPIPE_SZ),
            static_cast<int>(std::min(DescriptorOutput::kPipeSize, allowed)));
}

// A full disk (or a reader gone) is said, naming what was written to; nothing is dropped
// silently.
TEST(DescriptorOutput, AFailedWriteIsReportedByTheFlush) {
  const Descriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_GE(full.get(), 0);
  for (const std::size_t size : {std::size_t{10}, DescriptorOutput::kBlockSize * 2}) {
    SCOPED_TRACE(size);
    DescriptorOutput out(full.get(), "/dev/full");
    out.append(std::string(size, 'x'));
    out.append("more");
    const Result<void> flushed = out.flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().code, ErrorCode::file_system);
    EXPECT_EQ(flushed.error().system_error, ENOSPC);
    EXPECT_EQ(flushed.error().detail, "/dev/full");
  }
}

}  // namespace
}  // namespace lanjian
