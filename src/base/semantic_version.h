#pragma once

// Semantic versions (Semantic Versioning 2.0.0): reading one, and ordering two by precedence,
// so that 0.10.0 follows 0.9.0 and a pre-release comes before its release.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanjian {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // its dot-separated identifiers; empty for a release
  std::string build;                     // metadata after "+", which precedence ignores
};

// The version `text` spells exactly, or nothing: numbers without leading zeros (and within
// 64 bits), identifiers of ASCII letters, digits and hyphens, nothing empty.
[[nodiscard]] std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: major, minor and patch as numbers; a release after its pre-releases, which
// compare identifier by identifier (numbers as numbers and before words, words in ASCII
// order, a shorter list first when all before are equal). Build metadata does not count, so
// two versions that differ only there are equivalent.
[[nodiscard]] std::weak_ordering precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace lanjian
