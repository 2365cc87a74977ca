/*
 * A test lists TarEntry values, mostly made with the three helpers below, and write_tarball
 * streams them in that order into one archive: a header for each entry, then a file's bytes.
 * Order, duplicates and odd paths reach the archive exactly as given. Hard links and fifos have no
 * helper, so a test makes a file entry and changes its kind and content.
 */
#pragma once

// Writes gzip-compressed tarballs entry by entry with libarchive, so that a test can make
// what no careful packer would: absolute paths, "..", links out, devices.

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace lanjian::testing {

struct TarEntry {
  enum class Kind { file, folder, symlink, hardlink, fifo };
  std::string path;
  std::string content;  // a file's bytes; a link's target
  Kind kind = Kind::file;
  // Permission bits only; the kind sets the file type.
  unsigned mode = 0644;
};

inline TarEntry tar_file(std::string path, std::string content, unsigned mode = 0644) {
  return {std::move(path), std::move(content), TarEntry::Kind::file, mode};
}
inline TarEntry tar_folder(std::string path) {
  return {std::move(path), {}, TarEntry::Kind::folder, 0755};
}
inline TarEntry tar_link(std::string path, std::string target) {
  return {std::move(path), std::move(target), TarEntry::Kind::symlink, 0777};
}

inline void write_tarball(const std::filesystem::path& file, const std::vector<TarEntry>& entries) {
  archive* out = archive_write_new();
  archive_write_add_filter_gzip(out);
  archive_write_set_format_pax_restricted(out);
  if (archive_write_open_filename(out, file.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(out));
  }
  for (const TarEntry& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_perm(entry, item.mode);
    switch (item.kind) {
      case TarEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size goes into the header, so it must match the bytes written after it.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        break;
      case TarEntry::Kind::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.content.c_str());
        break;
      case TarEntry::Kind::hardlink:
        // A hard link keeps the regular type and names its target; no size is set, so no data
        // follows it.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.content.c_str());
        break;
      case TarEntry::Kind::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    if (archive_write_header(out, entry) != ARCHIVE_OK) {
      throw std::runtime_error(archive_error_string(out));
    }
    // A link's content is its target, never data, so only file entries that have bytes get a data
    // write.
    if (item.kind == TarEntry::Kind::file && !item.content.empty()) {
      archive_write_data(out, item.content.data(), item.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
}

}  // namespace lanjian::testing
