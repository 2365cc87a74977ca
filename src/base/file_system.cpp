/*
 * Wraps POSIX file calls as Result-returning helpers whose failures carry errno and the path,
 * creating files 0600 and folders 0700 whatever the umask. Tree removal works through open
 * descriptors: remove_entry opens a name without following links, remove_content lists and removes
 * the children of that open folder, and the two call each other down the tree. FolderLock holds an
 * flock on an open folder descriptor until it is destroyed. TemporaryFolder makes a folder with
 * mkdtemp and removes it on destruction unless keep has synced it, renamed it into place and
 * cleared its path.
 */
#include "base/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/descriptor.h"

namespace lanjian {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;

struct ListingCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

// Copies in 64 KiB reads until read returns 0. A short write loops on the rest: if write puts
// 40000 of 65536 bytes, done becomes 40000 and the next write gets 25536. EINTR retries the same
// call, and a write that reports 0 bytes becomes EIO so the loop cannot spin.
Result<void> copy_bytes(int from, int to, const fs::path& from_path, const fs::path& to_path) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return file_failure(errno, from_path);
    if (got == 0) return {};
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return file_failure(errno, to_path);
      if (put == 0) return file_failure(EIO, to_path);
      done += put;
    }
  }
}

// Declared ahead because remove_content and remove_entry call each other.
Result<void> remove_entry(int at, const char* name, const fs::path& shown);

// The names in an open listing, "." and ".." left out.
Result<std::vector<std::string>> names_in(DIR* listing, const fs::path& shown) {
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared before the first call and after each entry.
  errno = 0;
  // readdir is safe on a stream no other thread reads (glibc; POSIX 2024).
  while (const dirent* entry = ::readdir(listing)) {  // NOLINT(concurrency-mt-unsafe)
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) return file_failure(errno, shown);
  return names;
}

// Removes everything in the open folder, which this call closes.
Result<void> remove_content(int folder, const fs::path& shown) {
  // On success the listing owns `folder` and closedir closes it; on failure the descriptor is
  // still this call's to close.
  const std::unique_ptr<DIR, ListingCloser> listing(::fdopendir(folder));
  if (!listing) {
    // Saved first: close may overwrite errno.
    const int error = errno;
    ::close(folder);
    return file_failure(error, shown);
  }
  // Named first, removed afterwards: a listing that changes under it may skip entries.
  TRY_ASSIGN(const std::vector<std::string> names, names_in(listing.get(), shown));
  for (const std::string& name : names) {
    // Children are named relative to the open folder's descriptor, not by path, so a folder
    // renamed meanwhile does not redirect the removal.
    TRY(remove_entry(::dirfd(listing.get()), name.c_str(), shown / name));
  }
  return {};
}

// Removes `name` in the folder open as `at`. Opening without following tells a real
// folder from a link to one, which is removed as a link.
Result<void> remove_entry(int at, const char* name, const fs::path& shown) {
  const int folder = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    // ENOTDIR means a non-folder and ELOOP a link refused by O_NOFOLLOW; both are unlinked as
    // plain entries. Anything else, ENOENT included, is a failure.
    if (errno != ENOTDIR && errno != ELOOP) return file_failure(errno, shown);
    if (::unlinkat(at, name, 0) != 0) return file_failure(errno, shown);
    return {};
  }
  // AT_REMOVEDIR removes only an empty folder, so the content goes first; remove_content also
  // closes `folder`.
  TRY(remove_content(folder, shown));
  if (::unlinkat(at, name, AT_REMOVEDIR) != 0) return file_failure(errno, shown);
  return {};
}

}  // namespace

Failure file_failure(int error_number, const fs::path& path) {
  return fail_system(ErrorCode::file_system, error_number, path.string());
}

// Grows the string 64 KiB at a time until read returns 0, retrying on EINTR.
Result<std::string> read_to_end(int descriptor, const std::filesystem::path& name) {
  std::string read;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return file_failure(errno, name);
    if (got == 0) return read;
    read.append(buffer, static_cast<std::size_t>(got));
  }
}

Result<std::filesystem::path> own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return file_failure(error.value(), "/proc/self/exe");
  return path;
}

Result<void> copy_file_replacing(const fs::path& from, const fs::path& to) {
  const Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return file_failure(errno, from);
  // O_NOFOLLOW makes the open fail when `to` is a link rather than writing through it; O_TRUNC
  // drops earlier content. The mode given here applies only when the file is created.
  const Descriptor copy(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
  if (copy.get() < 0) return file_failure(errno, to);
  // A copy left by an earlier build may be readable by others.
  if (::fchmod(copy.get(), kPrivateFile) != 0) return file_failure(errno, to);
  return copy_bytes(source.get(), copy.get(), from, to);
}

Result<void> make_private_file(const fs::path& path) {
  const Descriptor file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
  if (file.get() < 0) {
    // O_EXCL fails with EEXIST whatever already stands at the path, file or not, and that counts
    // as success.
    if (errno == EEXIST) return {};
    return file_failure(errno, path);
  }
  // The umask may have taken bits away; it may not have been applied as asked either.
  if (::fchmod(file.get(), kPrivateFile) != 0) return file_failure(errno, path);
  return {};
}

Result<void> set_mode(const fs::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return file_failure(errno, path);
  return {};
}

Result<void> make_private_folders(const fs::path& folder) {
  // `make` yields true when the folder stands afterwards, false when a parent is missing, and a
  // failure otherwise; stat follows links, so a link to a folder counts, and any other existing
  // entry reports ENOTDIR.
  const auto make = [&]() -> Result<bool> {
    if (::mkdir(folder.c_str(), kPrivateFolder) == 0) return true;
    if (errno == ENOENT) return false;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    return file_failure(error == EEXIST ? ENOTDIR : error, folder);
  };
  TRY_ASSIGN(const bool made, make());
  if (made) return {};
  // For /a/b/c with only /a present: mkdir /a/b/c gives ENOENT, the recursion makes /a/b, and the
  // retry makes /a/b/c.
  const fs::path parent = folder.parent_path();
  // A single relative name has an empty parent and "/" is its own parent; either ends the
  // recursion.
  if (parent.empty() || parent == folder) return file_failure(ENOENT, folder);
  TRY(make_private_folders(parent));
  TRY_ASSIGN(const bool made_now, make());
  // False again when the parent vanished between the two attempts.
  if (!made_now) return file_failure(ENOENT, folder);
  return {};
}

Result<PathKind> path_kind(const fs::path& path) {
  struct stat info {};
  // lstat, so a link is reported as a link and never followed.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return PathKind::missing;
    return file_failure(errno, path);
  }
  if (S_ISLNK(info.st_mode)) return PathKind::link;
  if (S_ISDIR(info.st_mode)) return PathKind::folder;
  return PathKind::other;
}

Result<std::vector<std::string>> entry_names(const fs::path& folder) {
  const std::unique_ptr<DIR, ListingCloser> listing(::opendir(folder.c_str()));
  if (!listing) return file_failure(errno, folder);
  return names_in(listing.get(), folder);
}

Result<void> remove_tree(const fs::path& path) {
  // A relative path is resolved against the working directory.
  return remove_entry(AT_FDCWD, path.c_str(), path);
}

Result<void> sync_folder(const fs::path& folder) {
  const Descriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (descriptor.get() < 0) return file_failure(errno, folder);
  while (::fsync(descriptor.get()) != 0) {
    if (errno != EINTR) return file_failure(errno, folder);
  }
  return {};
}

Result<FolderLock> FolderLock::acquire(const fs::path& folder) {
  Descriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (descriptor.get() < 0) return file_failure(errno, folder);
  while (::flock(descriptor.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return file_failure(errno, folder);
  }
  // release hands the descriptor over so the Descriptor's destructor does not close it and drop
  // the lock.
  return FolderLock(descriptor.release());
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

FolderLock::~FolderLock() {
  // Closing the last descriptor of the open folder releases the lock.
  if (descriptor_ >= 0) ::close(descriptor_);
}

Result<TemporaryFolder> TemporaryFolder::create(const fs::path& parent, std::string_view prefix) {
  std::string name = (parent / prefix).string() + "XXXXXX";
  // mkdtemp makes the folder 0700 under a name nobody could have planted beforehand.
  if (!::mkdtemp(name.data())) return file_failure(errno, parent / prefix);
  return TemporaryFolder(fs::path(name));
}

TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept
    : path_(std::exchange(other.path_, fs::path())) {}

TemporaryFolder::~TemporaryFolder() {
  // Only a failed attempt gets here with a path; its own error is the one reported.
  if (!path_.empty()) static_cast<void>(remove_tree(path_));
}

Result<void> TemporaryFolder::keep(const fs::path& target) {
  // The content is flushed before the rename so the folder never appears under `target` with
  // unwritten entries.
  TRY(sync_folder(path_));
  if (std::rename(path_.c_str(), target.c_str()) != 0) {
    return file_failure(errno, target);
  }
  // Cleared only once the rename succeeded: on a failed rename the destructor still removes the
  // folder, and a failed parent sync no longer can.
  path_.clear();
  return sync_folder(target.parent_path());
}

}  // namespace lanjian
