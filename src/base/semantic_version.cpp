/*
 * Parses semantic version text into a SemanticVersion and orders two versions by precedence.
 * Parsing takes the text apart from the right. Everything after the first '+' is build metadata,
 * everything after the first '-' in what remains is the pre-release, and the rest must be exactly
 * three dotted numbers. Each piece passes the small helpers before it is stored, and any failure
 * yields nothing. precedence reads only the numbers and the pre-release identifiers, which it
 * orders with compare_identifiers.
 */
#include "base/semantic_version.h"

#include <algorithm>
#include <charconv>

namespace lanjian {
namespace {

bool all_digits(std::string_view text) {
  // This is true for the empty string, so number rejects empty text on its own before using it.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_characters(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

bool leading_zero(std::string_view digits) {
  return digits.size() > 1 && digits.front() == '0';
}

std::optional<std::uint64_t> number(std::string_view text) {
  // This rejects "" and "01" before conversion; "0" alone passes, since leading_zero needs at
  // least two digits.
  if (text.empty() || !all_digits(text) || leading_zero(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports a value past 2^64 - 1 as an error, so "18446744073709551616" yields nothing
  // instead of wrapping.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The dot-separated pieces of `text`; an empty piece stays, so that the callers refuse it.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (true) {
    const auto dot = text.find('.');
    // substr(0, npos) takes the whole rest, so "1.2" yields "1" and then "2", and "" yields one
    // empty piece.
    pieces.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return pieces;
    text.remove_prefix(dot + 1);
  }
}

// Identifiers made only of digits compare as numbers. Without leading zeros, a longer one is
// the larger, which also orders numbers beyond 64 bits.
std::weak_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_number = all_digits(a);
  const bool b_number = all_digits(b);
  if (a_number && b_number) {
    // Equal lengths then compare byte by byte, which for digits is numeric order; with different
    // lengths "9" comes before "10".
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number)
    return a_number ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The build part is cut off first because it may itself hold '-': in "1.0.0+x-y" the hyphen
  // belongs to the build, not to a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    for (const std::string_view identifier : split_dots(build)) {
      if (!identifier_characters(identifier)) return std::nullopt;
    }
    version.build = std::string(build);
    text = text.substr(0, plus);
  }
  // The core cannot hold a hyphen, so the first one left starts the pre-release; later hyphens
  // stay inside identifiers, and "1.0.0-alpha-1" has the single identifier "alpha-1".
  if (const auto hyphen = text.find('-'); hyphen != std::string_view::npos) {
    for (const std::string_view identifier : split_dots(text.substr(hyphen + 1))) {
      if (!identifier_characters(identifier)) return std::nullopt;
      // A numeric pre-release identifier may not start with zero ("01" fails), while build
      // identifiers are not checked for this.
      if (all_digits(identifier) && leading_zero(identifier)) return std::nullopt;
      version.pre_release.emplace_back(identifier);
    }
    text = text.substr(0, hyphen);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]);
  const auto minor = number(core[1]);
  const auto patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::weak_ordering precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (const auto order = a.major <=> b.major; order != 0) return order;
  if (const auto order = a.minor <=> b.minor; order != 0) return order;
  if (const auto order = a.patch <=> b.patch; order != 0) return order;
  if (a.pre_release.empty() != b.pre_release.empty()) {
    // A release follows every pre-release of the same numbers.
    return a.pre_release.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  const std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t at = 0; at < shared; ++at) {
    if (const auto order = compare_identifiers(a.pre_release[at], b.pre_release[at]); order != 0) {
      return order;
    }
  }
  // When every shared identifier is equal, the shorter list comes first, so 1.0.0-alpha precedes
  // 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace lanjian
