#include "updater/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanjian {
namespace {

constexpr mode_t kMostPermissive = 0755;

struct ArchiveRelease {
  void operator()(archive* handle) const { archive_free(handle); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveRelease>;

// libarchive's failure: the system's error when it names one, its own text for the log.
Failure archive_failure(archive* handle) {
  const char* text = archive_error_string(handle);
  const int system_error = archive_errno(handle);
  if (system_error > 0) return fail_system(ErrorCode::file_system, system_error, {});
  return fail(ErrorCode::archive_unreadable, text ? text : "archive error");
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// A link may point only downwards from its own folder: a target without ".." cannot climb
// out however links chain, where one checked by its spelling alone ("l/.." with l itself a
// link to "..") could.
bool link_stays_inside(std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  for (const auto part : components(target)) {
    if (part == "..") return false;
  }
  return true;
}

// The entry's path below the top folder; nothing for an entry beside it or the folder
// itself; an error for a path that could escape.
Result<std::optional<std::string>> place_of(archive_entry* entry, std::string_view top) {
  const char* name = archive_entry_pathname(entry);
  const std::string_view path = name ? name : "";
  if (path.empty() || path.front() == '/')
    return fail(ErrorCode::unsafe_archive_entry, std::string(path));
  const auto parts = components(path);
  for (const auto part : parts) {
    if (part == "..") return fail(ErrorCode::unsafe_archive_entry, std::string(path));
  }
  if (parts.size() < 2 || parts.front() != top) return std::optional<std::string>();
  std::string below;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (i > 1) below += '/';
    below += parts[i];
  }
  const auto type = archive_entry_filetype(entry);
  if (archive_entry_hardlink(entry) != nullptr)
    return fail(ErrorCode::unsafe_archive_entry, std::string(path));
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (!link_stays_inside(target ? target : "")) {
      return fail(ErrorCode::unsafe_archive_entry,
                  std::string(path) + " -> " + (target ? target : ""));
    }
  } else if (type != AE_IFREG && type != AE_IFDIR) {
    return fail(ErrorCode::unsafe_archive_entry, std::string(path));
  }
  return std::optional<std::string>(std::move(below));
}

Result<void> copy_data(archive* from, archive* to) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int read = archive_read_data_block(from, &block, &size, &offset);
    if (read == ARCHIVE_EOF) return {};
    if (read != ARCHIVE_OK) return archive_failure(from);
    if (archive_write_data_block(to, block, size, offset) != ARCHIVE_OK) {
      return archive_failure(to);
    }
  }
}

}  // namespace

Result<void> unpack_release(int descriptor, std::string_view top,
                            const std::filesystem::path& destination) {
  const ArchivePtr reader(archive_read_new());
  const ArchivePtr writer(archive_write_disk_new());
  if (!reader || !writer) return fail_text("archive_read_new failed");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // libarchive's own guards as well, should a check here ever miss a case; not its refusal of
  // absolute paths, since every entry is given its absolute place in `destination` here.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_fd(reader.get(), descriptor, 1 << 16) != ARCHIVE_OK) {
    return within(ErrorCode::archive_unreadable_around, archive_failure(reader.get()));
  }
  bool any = false;
  while (true) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK)
      return within(ErrorCode::archive_unreadable_around, archive_failure(reader.get()));
    TRY_ASSIGN(const auto below, place_of(entry, top));
    if (!below) continue;
    const std::string target = (destination / *below).string();
    archive_entry_set_pathname(entry, target.c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & kMostPermissive);
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return within(ErrorCode::archive_unpack_failed, archive_failure(writer.get()));
    }
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(reader.get(), writer.get()); !copied) {
        return within(ErrorCode::archive_unpack_failed, copied.error());
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return within(ErrorCode::archive_unpack_failed, archive_failure(writer.get()));
    }
    any = true;
  }
  if (!any) return fail(ErrorCode::archive_missing_folder, std::string(top));
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return within(ErrorCode::archive_unpack_failed, archive_failure(writer.get()));
  }
  return {};
}

}  // namespace lanjian
