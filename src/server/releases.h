#pragma once

// The releases folder (--releases DIR): one folder per release, named by its version, with
// `release.json` (version, pub_date, the optional minimum_os, the artifacts), `notes.md` and
// each artifact with its minisign signature FILE.minisig beside it. The folder is read again
// for every request, so a release published by copying its folder in is offered at once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "base/semantic_version.h"

namespace lanjian::server {

// The releases folder's `apt` folder is not a release: it holds an APT repository (its
// `dists/` and `pool/`), served as it is under /apt/.
inline constexpr std::string_view kAptFolder = "apt";

// A name a URL may carry as it is: letters, digits, ".", "_", "+", "~", "-", not starting
// with "." (so no dot folder), at most 255 bytes.
[[nodiscard]] bool plain_file_name(std::string_view name);

// Every artifact FILE has its signature beside it as FILE + this.
inline constexpr std::string_view kSignatureSuffix = ".minisig";

struct Artifact {
  std::string target;     // "linux"
  std::string arch;       // uname -m's word: "x86_64"
  std::string kind;       // "portable", "deb", "server-deb"
  std::string file;       // a plain file name in the release's folder
  std::string signature;  // the text of FILE.minisig
};

struct Release {
  std::string version;  // the folder's name, equal to release.json's version
  SemanticVersion order;
  std::string pub_date;
  std::optional<std::string> minimum_os;  // JSON text of the object, keys sorted
  std::string notes;
  std::vector<Artifact> artifacts;
  std::filesystem::path folder;
};

// A release folder read whole, or what is wrong with it. Artifact names are plain names
// (letters, digits, ".", "_", "+", "~", "-", not starting with "."), each a regular file with
// its signature beside it; nothing behind a symbolic link counts.
[[nodiscard]] Result<Release> read_release(const std::filesystem::path& folder);

// The file of a release that a download may name: an artifact or an artifact's signature.
[[nodiscard]] std::optional<std::filesystem::path> release_file(const Release& release,
                                                                std::string_view file);

// The whole text of `path` when it is a regular file (not a link) of at most `limit` bytes
// in valid UTF-8.
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& path,
                                                 std::uintmax_t limit);

class ReleaseShelf {
 public:
  // Without a folder there is nothing to offer.
  explicit ReleaseShelf(std::optional<std::filesystem::path> root) : root_(std::move(root)) {}

  // The well-formed releases, newest first. A malformed folder is left out and reported on
  // the standard error stream, once for each thing wrong with it.
  [[nodiscard]] std::vector<Release> releases();
  // The folder given, if any.
  [[nodiscard]] const std::optional<std::filesystem::path>& root() const { return root_; }

 private:
  void report(const std::string& problem);

  std::optional<std::filesystem::path> root_;
  Mutex reported_mutex_;
  std::set<std::string> reported_ GUARDED_BY(reported_mutex_);
};

}  // namespace lanjian::server
