#pragma once

// Release folders as tools/release lays them out, written by the tests: release.json,
// notes.md, and every artifact with its signature beside it.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace lanjian::testing {

struct TestArtifact {
  std::string target;
  std::string arch;
  std::string kind;
  std::string file;
};

inline TestArtifact portable(const std::string& version, const std::string& arch = "x86_64") {
  return {"linux", arch, "portable", "lanjian-" + version + "-linux-" + arch + ".tar.gz"};
}
inline TestArtifact deb(const std::string& version) {
  return {"linux", "x86_64", "deb", "lanjian_" + version + "_amd64.deb"};
}

// What each artifact and signature holds: distinct per file, so a test sees which was served.
inline std::string artifact_bytes(const std::string& file) {
  return "the bytes of " + file;
}
inline std::string signature_text(const std::string& file) {
  return "untrusted comment: signature of " + file +
         "\nRUQAAAAAAAAAAA==\ntrusted comment: version:x\nAAAA==\n";
}

struct ReleaseSpec {
  std::string version;
  std::vector<TestArtifact> artifacts;
  std::optional<std::string> notes = std::string();  // nothing: no notes.md
  std::optional<nlohmann::json> minimum_os = std::nullopt;
  std::string pub_date = "2026-12-13T10:00:00Z";
};

// Writes ROOT/VERSION for `spec`; returns the folder.
inline std::filesystem::path publish(const std::filesystem::path& root, const ReleaseSpec& spec) {
  const auto folder = root / spec.version;
  std::filesystem::create_directories(folder);
  nlohmann::json manifest = {{"version", spec.version},
                             {"pub_date", spec.pub_date},
                             {"artifacts", nlohmann::json::array()}};
  if (spec.minimum_os) manifest["minimum_os"] = *spec.minimum_os;
  for (const TestArtifact& artifact : spec.artifacts) {
    manifest["artifacts"].push_back({{"target", artifact.target},
                                     {"arch", artifact.arch},
                                     {"kind", artifact.kind},
                                     {"file", artifact.file}});
    write_file(folder / artifact.file, artifact_bytes(artifact.file));
    write_file(folder / (artifact.file + ".minisig"), signature_text(artifact.file));
  }
  write_file(folder / "release.json", manifest.dump(2));
  if (spec.notes) write_file(folder / "notes.md", *spec.notes);
  return folder;
}

}  // namespace lanjian::testing
