#pragma once

// Replacing a file so that readers see either the old or the complete new content: write a
// temporary sibling, flush it to stable storage, rename it over the target. Files are created
// owner-only (0600).

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace lanjian {

// The system calls the replacement makes, as a seam: tests put a failing call in place of
// a real one. Each returns what the system call returns and sets errno the same way.
class FileCalls {
 public:
  virtual ~FileCalls() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t write(int descriptor, const void* bytes, std::size_t count);
  // The platform's full flush: F_FULLFSYNC where it exists, else fsync.
  virtual int full_sync(int descriptor);
  virtual int close(int descriptor);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
};

// The real calls.
[[nodiscard]] FileCalls& system_file_calls();

// Creates or truncates the file and writes the bytes, without the temporary sibling: for a
// file the user chose, which is theirs to replace. A failure may leave part of it written.
[[nodiscard]] Result<void> write_whole_file(const std::filesystem::path& path,
                                            std::string_view bytes,
                                            FileCalls& calls = system_file_calls());

// The temporary sibling has a name of its own ("prompts.md" -> "prompts.md.<random>.tmp"),
// created exclusively and never through a link, so that neither another writer of the same
// file nor a link planted in the folder can make this write land anywhere else. Any failure
// is the operating system's text; the temporary is removed on failure.
[[nodiscard]] Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                                        FileCalls& calls = system_file_calls());

}  // namespace lanjian
