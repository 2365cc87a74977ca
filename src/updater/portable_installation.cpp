/*
 * Locates a self-updating installation from the running executable's path, installs version
 * folders under its root, switches between them and prunes them. install_release validates the
 * name, then holds a FolderLock on the root. It unpacks into a hidden .partial folder, checks the
 * program and script, and syncs the file system. It then renames the folder into place, points
 * `current` at it through a temporary link and one rename, clears the rollback mark and prunes old
 * versions. The rollback helpers read install.sh's mark and decide whether an offer waits.
 */
#include "updater/portable_installation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/descriptor.h"
#include "base/file_system.h"
#include "base/semantic_version.h"
#include "base/text.h"
#include "updater/archive.h"
#include "updater/integration.h"

namespace lanjian {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "lanjian";
constexpr const char* kProgramFolder = "bin";

bool is_version_name(const std::string& name) {
  return parse_semantic_version(name).has_value();
}

Result<void> remove_if_present(const fs::path& path) {
  TRY_ASSIGN(const PathKind kind, path_kind(path));
  if (kind == PathKind::missing) return {};
  return remove_tree(path);
}

// Whatever unpacking wrote reaches the disk before `current` can point at it, so that a
// crash never leaves the link on empty files.
Result<void> flush_file_system(const fs::path& folder) {
  const Descriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (descriptor.get() < 0) return file_failure(errno, folder);
  if (::syncfs(descriptor.get()) != 0) return file_failure(errno, folder);
  return {};
}

bool is_executable_file(const fs::path& path) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link to an executable is refused; only the owner's
  // execute bit is tested.
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

// The program, and the integration step the update runs once it is current.
Result<void> check_program(const fs::path& unpacked, std::string_view version) {
  if (!is_executable_file(unpacked / kProgramFolder / kProgram)) {
    return fail(ErrorCode::missing_executable, std::string(version));
  }
  if (!is_executable_file(unpacked / kIntegrationScript)) {
    return fail(ErrorCode::missing_integration, std::string(version));
  }
  return {};
}

// The version `current` names, when it is a link to one.
std::string linked_version(const fs::path& root) {
  std::error_code error;
  const fs::path target = fs::read_symlink(root / kCurrentLink, error);
  // A missing or non-link `current` gives an empty name, which never equals a validated version
  // name.
  if (error) return {};
  return target.filename().string();
}

Result<void> switch_current(const fs::path& root, std::string_view version) {
  const fs::path fresh = root / (".current-" + std::string(version) + ".new");
  TRY(remove_if_present(fresh));
  // The target is the bare version name, relative to root, so the link stays valid if root is
  // moved.
  if (::symlink(std::string(version).c_str(), fresh.c_str()) != 0) {
    return file_failure(errno, fresh);
  }
  // rename replaces `current` in one step, so a start sees either the old link or the new one,
  // never none.
  if (::rename(fresh.c_str(), (root / kCurrentLink).c_str()) != 0) {
    const int error = errno;
    (void)::unlink(fresh.c_str());
    return file_failure(error, root / kCurrentLink);
  }
  return sync_folder(root);
}

Result<void> keep_only(const fs::path& root, const std::vector<std::string>& kept) {
  TRY_ASSIGN(const std::vector<std::string> names, entry_names(root));
  for (const std::string& name : names) {
    // Entries whose names do not parse as versions are skipped, and of the rest only folders are
    // removed.
    if (!is_version_name(name) || std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    TRY_ASSIGN(const PathKind kind, path_kind(root / name));
    if (kind == PathKind::folder) TRY(remove_tree(root / name));
  }
  return {};
}

}  // namespace

std::optional<PortableInstallation> find_portable_installation(const fs::path& executable) {
  const fs::path bin = executable.parent_path();
  const fs::path version_folder = bin.parent_path();
  const fs::path root = version_folder.parent_path();
  // For /home/u/app/1.4.0/bin/lanjian, root is /home/u/app and the running version is 1.4.0; a
  // relative path like 1.4.0/bin/lanjian leaves root empty and is rejected.
  if (executable.filename() != kProgram || bin.filename() != kProgramFolder ||
      !is_version_name(version_folder.filename().string()) || root.empty()) {
    return std::nullopt;
  }
  const auto link = path_kind(root / kCurrentLink);
  if (!link || *link != PathKind::link) return std::nullopt;
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0 || info.st_uid != ::geteuid() ||
      ::access(root.c_str(), W_OK) != 0) {
    return std::nullopt;
  }
  return PortableInstallation{root, version_folder.filename().string()};
}

fs::path current_program(const PortableInstallation& installation) {
  return installation.root / kCurrentLink / kProgramFolder / kProgram;
}

Result<void> install_release(const PortableInstallation& installation, std::string_view version,
                             int tarball) {
  const fs::path& root = installation.root;
  const std::string name(version);
  const std::string previous = linked_version(root);
  if (!is_version_name(name))
    return within(ErrorCode::install_failed, fail(ErrorCode::bad_version_name, name));
  // Replacing the running or current version's folder would pull files from under a program in
  // use, so both are refused before any lock or file work.
  if (name == installation.running_version || name == previous) {
    return within(ErrorCode::install_failed, fail(ErrorCode::version_in_use, name));
  }
  TRY_ASSIGN(const FolderLock lock, FolderLock::acquire(root));
  const fs::path partial = root / ("." + name + ".partial");
  const fs::path target = root / name;
  TRY(remove_if_present(partial));
  if (::mkdir(partial.c_str(), 0755) != 0) return file_failure(errno, partial);
  auto unpacked = unpack_release(tarball, name, partial);
  if (unpacked) unpacked = check_program(partial, name);
  // Each step runs only if the previous one succeeded; any failure removes the partial folder and
  // leaves `current` untouched.
  if (unpacked) unpacked = flush_file_system(partial);
  if (!unpacked) {
    (void)remove_tree(partial);
    return within(ErrorCode::install_failed, unpacked.error());
  }
  // A folder of this version left by an attempt that never switched to it.
  TRY(remove_if_present(target));
  if (::rename(partial.c_str(), target.c_str()) != 0) {
    return within(ErrorCode::install_failed, file_failure(errno, target));
  }
  TRY(sync_folder(root));
  TRY(switch_current(root, name));
  // Offered only once newer than the version rolled back from, this one is a choice to go on.
  TRY(remove_if_present(root / kRolledBackFrom));
  // With previous 1.2.0, running 1.1.0 and new 1.3.0, those three stay and every other version
  // folder goes; an empty previous keeps nothing extra.
  return keep_only(root, {name, previous, installation.running_version});
}

std::optional<std::string> rolled_back_from(const PortableInstallation& installation) {
  std::ifstream mark(installation.root / kRolledBackFrom);
  std::string line;
  // Only the first line counts; a missing file, an empty one or a line that is not a version all
  // mean no mark.
  if (!mark || !std::getline(mark, line)) return std::nullopt;
  const std::string version(trim_white_space(line));
  if (!is_version_name(version)) return std::nullopt;
  return version;
}

bool held_back_after_rollback(std::string_view offered, std::string_view left) {
  const auto offer = parse_semantic_version(offered);
  const auto gone_from = parse_semantic_version(left);
  // Offering 1.3.0 after leaving 1.3.0 waits, while 1.3.1 does not; if either side fails to parse,
  // nothing is held back.
  return offer && gone_from && precedence(*offer, *gone_from) <= 0;
}

}  // namespace lanjian
