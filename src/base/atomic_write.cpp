/*
 * Performs file writes through a FileCalls object whose virtual methods forward to the POSIX
 * calls, so a failure can be put in place of any step. atomic_write creates a temporary sibling,
 * writes every byte, flushes, closes and renames it over the target, and unlinks the temporary if
 * any step failed. write_whole_file truncates and writes the target in place. Failures come back
 * through file_failure with the errno of the failing call and the path it concerned.
 */
#include "base/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/file_system.h"
#include "base/uuid.h"

namespace lanjian {

int FileCalls::open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

ssize_t FileCalls::write(int descriptor, const void* bytes, std::size_t count) {
  return ::write(descriptor, bytes, count);
}

int FileCalls::full_sync(int descriptor) {
#ifdef F_FULLFSYNC
  // fsync on macOS leaves the data in the drive's cache; only this request reaches the
  // platter or flash.
  return ::fcntl(descriptor, F_FULLFSYNC);
#else
  return ::fsync(descriptor);
#endif
}

int FileCalls::close(int descriptor) {
  return ::close(descriptor);
}

int FileCalls::rename(const char* from, const char* to) {
  return std::rename(from, to);
}

int FileCalls::unlink(const char* path) {
  return ::unlink(path);
}

// A function-local static: one shared instance, built on first use.
FileCalls& system_file_calls() {
  static FileCalls calls;
  return calls;
}

namespace {

constexpr mode_t kPrivateFile = 0600;
// Names are drawn again while they are taken; this many times, a folder is hostile.
constexpr int kTemporaryNameAttempts = 16;

struct Temporary {
  std::filesystem::path path;
  int descriptor;
};

Result<Temporary> create_temporary(FileCalls& calls, const std::filesystem::path& path) {
  std::filesystem::path temporary;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    temporary = path;
    temporary += "." + new_uuid().substr(0, 8) + ".tmp";
    const int descriptor = calls.open(
        temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
    if (descriptor >= 0) return Temporary{temporary, descriptor};
    // Only a taken name draws another. Any other error stops at once; after 16 taken names errno
    // is still EEXIST, reported against the last name tried.
    if (errno != EEXIST) break;
  }
  return file_failure(errno, temporary);
}

Result<void> write_all(FileCalls& calls, int descriptor, std::string_view bytes,
                       const std::filesystem::path& path) {
  // write may take fewer bytes than asked, so the loop resumes where it stopped and retries when
  // interrupted by a signal. A zero return is treated as EIO, so a device that accepts nothing
  // cannot make it spin.
  while (!bytes.empty()) {
    const ssize_t written = calls.write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return file_failure(errno, path);
    }
    if (written == 0) return file_failure(EIO, path);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> sync(FileCalls& calls, int descriptor, const std::filesystem::path& path) {
  // Retried only on EINTR; any other error fails the write before the rename.
  while (calls.full_sync(descriptor) != 0) {
    if (errno != EINTR) return file_failure(errno, path);
  }
  return {};
}

}  // namespace

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                              FileCalls& calls) {
  const int descriptor =
      calls.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFile);
  if (descriptor < 0) return file_failure(errno, path);
  Result<void> written = write_all(calls, descriptor, bytes, path);
  // The descriptor is closed before the write result is looked at, so it is never left open. A
  // write error outranks a close error, and on a failed close errno is still that of close.
  const bool closed = calls.close(descriptor) == 0;
  if (!written) return written;
  if (!closed) return file_failure(errno, path);
  return {};
}

Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                          FileCalls& calls) {
  TRY_ASSIGN(const Temporary temporary, create_temporary(calls, path));
  Result<void> written = write_all(calls, temporary.descriptor, bytes, temporary.path);
  // The flush runs only after a complete write, and the rename only after a good flush and close,
  // so the target never names unflushed data.
  if (written) written = sync(calls, temporary.descriptor, temporary.path);
  // Close in every case; a failed close after a good write may mean lost data.
  const bool closed = calls.close(temporary.descriptor) == 0;
  if (written && !closed) written = file_failure(errno, temporary.path);
  if (written && calls.rename(temporary.path.c_str(), path.c_str()) != 0) {
    written = file_failure(errno, path);
  }
  // The write's own failure is the one reported; a temporary that will not go only lingers.
  if (!written) static_cast<void>(calls.unlink(temporary.path.c_str()));
  return written;
}

}  // namespace lanjian
