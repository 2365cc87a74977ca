#pragma once

// Semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]): reading and precedence. A release's
// version names its folder in an installation and in the service's releases, so a text that
// is not one is refused rather than guessed at.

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
  // The pre-release identifiers; build metadata is read but takes no part in precedence.
  std::vector<std::string> pre_release;
};

// The version `text` spells, or nothing when it is not a semantic version (leading zeros,
// empty identifiers, characters outside [0-9A-Za-z-], a number beyond 64 bits).
[[nodiscard]] std::optional<SemanticVersion> read_semantic_version(std::string_view text);

// Precedence: numbers compared as numbers, a pre-release below its release, pre-release
// identifiers compared one by one (numeric below alphanumeric, fewer below more).
[[nodiscard]] std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
[[nodiscard]] bool operator==(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace lanjian
