#pragma once

// File-system calls the store needs; a failure carries the system's error and the path.
// Everything created here is the owner's alone (folders 0700, files 0600), whatever the
// process's umask: the files hold the user's library and may sit in a shared place.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.h"

namespace lanjian {

// The failure of a system call on `path` with errno `error_number`.
[[nodiscard]] Failure file_failure(int error_number, const std::filesystem::path& path);

// Copies `from` over `to` byte for byte; `to` ends owner-only.
[[nodiscard]] Result<void> copy_file_replacing(const std::filesystem::path& from,
                                               const std::filesystem::path& to);

// Creates an empty owner-only file when nothing stands at `path`; an existing file is left
// as it is.
[[nodiscard]] Result<void> make_private_file(const std::filesystem::path& path);

// Everything left to read from `descriptor` (a file, a pipe, a socket); `name` names it in
// a failure.
[[nodiscard]] Result<std::string> read_to_end(int descriptor, const std::filesystem::path& name);

// The running program's file (/proc/self/exe), links resolved.
[[nodiscard]] Result<std::filesystem::path> own_executable();

// chmod.
[[nodiscard]] Result<void> set_mode(const std::filesystem::path& path, mode_t mode);

// Creates the folder and any missing parents, each new one owner-only. Folders that exist
// (or links to them) are used as they are.
[[nodiscard]] Result<void> make_private_folders(const std::filesystem::path& folder);

// What stands at a path, looked at without following a link.
enum class PathKind { missing, folder, link, other };
[[nodiscard]] Result<PathKind> path_kind(const std::filesystem::path& path);

// The names of the entries in a folder ("." and ".." left out), in no particular order.
[[nodiscard]] Result<std::vector<std::string>> entry_names(const std::filesystem::path& folder);

// Removes a file, a link or a folder with everything in it. Links are removed, never
// followed: nothing outside the tree is touched.
[[nodiscard]] Result<void> remove_tree(const std::filesystem::path& path);

// Flushes a folder's entries (a rename into it, say) to stable storage.
[[nodiscard]] Result<void> sync_folder(const std::filesystem::path& folder);

// An advisory lock (flock) on a folder, held until destroyed, so that another process
// working in the same folder waits. The folder itself must not be a link.
class FolderLock {
 public:
  [[nodiscard]] static Result<FolderLock> acquire(const std::filesystem::path& folder);
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int descriptor) : descriptor_(descriptor) {}
  int descriptor_;
};

// A new, uniquely named, owner-only folder inside `parent` whose name starts with `prefix`;
// removed with its content when destroyed unless `keep` placed it somewhere for good.
class TemporaryFolder {
 public:
  [[nodiscard]] static Result<TemporaryFolder> create(const std::filesystem::path& parent,
                                                      std::string_view prefix);
  TemporaryFolder(TemporaryFolder&& other) noexcept;
  TemporaryFolder& operator=(TemporaryFolder&&) = delete;
  ~TemporaryFolder();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Flushes the folder and renames it to `target` (which must not hold anything), then
  // flushes the parent of `target`.
  [[nodiscard]] Result<void> keep(const std::filesystem::path& target);

 private:
  explicit TemporaryFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace lanjian
