/*
 * Reads the releases folder from disk into Release values. ReleaseShelf::releases lists the root's
 * subfolders on every call and reads each with read_release, which checks the semantic-version
 * name, parses release.json through read_manifest and read_artifact, and loads the optional notes.
 * Each failure is reported once and its folder skipped. read_text_file reads manifests, notes and
 * signatures, and refuses links, non-regular files, oversize files and invalid UTF-8.
 */
#include "server/releases.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "base/error_words.h"
#include "base/file_system.h"
#include "base/json_value.h"

namespace lanjian::server {
namespace {

namespace fs = std::filesystem;
using simdjson::dom::element;

// Bounds for read_text_file: a manifest or notes file of at most 1 MiB, a signature of at most 64
// KiB.
constexpr std::uintmax_t kManifestLimit = std::uintmax_t{1} << 20;
constexpr std::uintmax_t kNotesLimit = std::uintmax_t{1} << 20;
constexpr std::uintmax_t kSignatureLimit = std::uintmax_t{64} << 10;

bool regular_file(const fs::path& path) {
  std::error_code error;
  // symlink_status does not follow a link, so an artifact that is a symbolic link counts as no
  // file; an error also yields false.
  return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

Result<std::string> text_member(element object, std::string_view name) {
  std::string_view value;
  if (object[name].get_string().get(value) || value.empty()) {
    return fail_text("release.json has no text \"" + std::string(name) + "\"");
  }
  return std::string(value);
}

Result<Artifact> read_artifact(element item, const fs::path& folder) {
  if (!item.is_object()) return fail_text("an artifact of release.json is not an object");
  Artifact artifact;
  TRY_ASSIGN(artifact.target, text_member(item, "target"));
  TRY_ASSIGN(artifact.arch, text_member(item, "arch"));
  TRY_ASSIGN(artifact.kind, text_member(item, "kind"));
  TRY_ASSIGN(artifact.file, text_member(item, "file"));
  // Names with the signature suffix are kept for signatures, which are loaded from FILE plus the
  // suffix.
  if (!plain_file_name(artifact.file) || artifact.file.ends_with(kSignatureSuffix)) {
    return fail_text("the artifact name \"" + artifact.file + "\" is not a plain file name");
  }
  if (!regular_file(folder / artifact.file)) {
    return fail_text("the artifact " + artifact.file + " is not a file in the folder");
  }
  auto signature =
      read_text_file(folder / (artifact.file + std::string(kSignatureSuffix)), kSignatureLimit);
  if (!signature)
    return fail_text("the signature of " + artifact.file + ": " + describe(signature.error()));
  artifact.signature = std::move(*signature);
  return artifact;
}

Result<void> read_manifest(Release& release, std::string_view text) {
  simdjson::dom::parser parser;
  auto parsed = parse_json(parser, text);
  if (!parsed) return fail_text("release.json: " + describe(parsed.error()));
  const element manifest = *parsed;
  if (!manifest.is_object()) return fail_text("release.json is not an object");
  TRY_ASSIGN(const std::string version, text_member(manifest, "version"));
  if (version != release.version) {
    return fail_text("release.json names version " + version + ", not the folder's");
  }
  TRY_ASSIGN(release.pub_date, text_member(manifest, "pub_date"));
  element minimum_os;
  // get returns an error code, so this block runs only when minimum_os is present; the object is
  // written out again with JsonWriter.
  if (!manifest["minimum_os"].get(minimum_os)) {
    if (!minimum_os.is_object()) return fail_text("release.json's minimum_os is not an object");
    std::string json;
    JsonWriter writer(json);
    write_json_value(writer, minimum_os);
    release.minimum_os = std::move(json);
  }
  simdjson::dom::array artifacts;
  if (manifest["artifacts"].get_array().get(artifacts)) {
    return fail_text("release.json has no list \"artifacts\"");
  }
  // The first bad artifact fails the whole release through TRY_ASSIGN; an empty artifacts list is
  // accepted.
  for (const element item : artifacts) {
    TRY_ASSIGN(Artifact artifact, read_artifact(item, release.folder));
    release.artifacts.push_back(std::move(artifact));
  }
  return {};
}

}  // namespace

Result<std::string> read_text_file(const fs::path& path, std::uintmax_t limit) {
  // O_NOFOLLOW makes open fail when the last path component is a symbolic link.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return file_failure(errno, path);
  struct stat status {};
  std::string text;
  std::string problem;
  if (::fstat(descriptor, &status) != 0) {
    problem = describe(file_failure(errno, path));
  } else if (!S_ISREG(status.st_mode)) {
    problem = path.string() + " is not a regular file";
  } else if (static_cast<std::uintmax_t>(status.st_size) > limit) {
    problem = path.string() + " is larger than " + std::to_string(limit) + " bytes";
  } else {
    text.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t got = ::read(descriptor, text.data() + done, text.size() - done);
      // A read interrupted by a signal is retried; a zero read before the size fstat gave means
      // the file shrank since then.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        problem = got < 0 ? describe(file_failure(errno, path)) : path.string() + " ended early";
        break;
      }
      done += static_cast<std::size_t>(got);
    }
  }
  ::close(descriptor);
  if (!problem.empty()) return fail_text(problem);
  if (!simdjson::validate_utf8(text)) return fail_text(path.string() + " is not UTF-8 text");
  return text;
}

Result<Release> read_release(const fs::path& folder) {
  Release release;
  release.folder = folder;
  release.version = folder.filename().string();
  const auto order = parse_semantic_version(release.version);
  // A folder whose name does not parse as a semantic version is refused before any file is read.
  if (!order) return fail_text("the name is not a semantic version");
  release.order = *order;
  TRY_ASSIGN(const std::string manifest, read_text_file(folder / "release.json", kManifestLimit));
  TRY(read_manifest(release, manifest));
  // Notes may be left out; an unreadable notes file is a fault like any other.
  const fs::path notes = folder / "notes.md";
  std::error_code error;
  // Only a notes.md that does not exist is skipped; a link or an unreadable file there still goes
  // through read_text_file and fails the release.
  if (fs::symlink_status(notes, error).type() != fs::file_type::not_found) {
    TRY_ASSIGN(release.notes, read_text_file(notes, kNotesLimit));
  }
  return release;
}

bool plain_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.size() > 255) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
           c == '_' || c == '+' || c == '~' || c == '-';
  });
}

std::optional<fs::path> release_file(const Release& release, std::string_view file) {
  for (const Artifact& artifact : release.artifacts) {
    // Only names listed as artifacts, or those names with the signature suffix, map to a path; no
    // other file in the folder can be downloaded.
    if (file == artifact.file || file == artifact.file + std::string(kSignatureSuffix)) {
      return release.folder / file;
    }
  }
  return std::nullopt;
}

std::vector<Release> ReleaseShelf::releases() {
  std::vector<Release> found;
  if (!root_) return found;
  std::error_code error;
  fs::directory_iterator entries(*root_, error);
  if (error) {
    report(describe(file_failure(error.value(), *root_)));
    return found;
  }
  // increment with an error code ends the loop on failure instead of throwing; the error is
  // reported after the loop.
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    const std::string name = entry.path().filename().string();
    // Hidden names are left to folders still being copied in.
    if (name.starts_with('.') || name == kAptFolder) continue;
    std::error_code unread;
    // Links are reported and never followed, so a link to a release folder elsewhere is not read.
    const fs::file_type type = entry.symlink_status(unread).type();
    if (type == fs::file_type::symlink) {
      report(entry.path().string() +
             ": a symbolic link; only folders in the releases folder count");
      continue;
    }
    if (type != fs::file_type::directory) continue;
    auto release = read_release(entry.path());
    if (!release) {
      report(entry.path().string() + ": " + describe(release.error()));
      continue;
    }
    found.push_back(std::move(*release));
  }
  if (error) report(describe(file_failure(error.value(), *root_)));
  std::sort(found.begin(), found.end(), [](const Release& a, const Release& b) {
    const auto order = precedence(a.order, b.order);
    // Versions of equal precedence fall back to comparing folder names in descending order, so
    // every call gives the same order.
    return order != 0 ? order > 0 : a.version > b.version;
  });
  return found;
}

void ReleaseShelf::report(const std::string& problem) {
  const MutexLock lock(reported_mutex_);
  // reported_ holds every message already printed, so a broken folder that is read again on each
  // request is logged once per distinct problem.
  if (!reported_.insert(problem).second) return;
  std::cerr << "lanjian-server: releases: " << problem << " (left out)" << std::endl;
}

}  // namespace lanjian::server
