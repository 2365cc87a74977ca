/*
 * Maps column and member names to the three prompt parts, and converts tags to and from one text.
 * import_field_named lowercases and trims a name and looks it up in a fixed alias table.
 * split_tags chooses a separator set by whether any comma form appears, and split_at then cuts
 * each time at the earliest of them. joined_tags picks its separator by whether any tag holds a
 * semicolon.
 */
#include "import/import_fields.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.h"

namespace lanjian {
namespace {

// Several names map to one part; matching is exact after lowercasing and trimming, so " Prompt "
// is body.
constexpr std::array<std::pair<std::string_view, ImportField>, 7> kNames = {{
    {"title", ImportField::title},
    {"act", ImportField::title},
    {"name", ImportField::title},
    {"body", ImportField::body},
    {"prompt", ImportField::body},
    {"content", ImportField::body},
    {"tags", ImportField::tags},
}};

// The ASCII comma, the fullwidth comma and the ideographic enumeration comma, as UTF-8 texts of
// different byte widths.
constexpr std::array<std::string_view, 3> kCommas = {",", "\uFF0C", "\u3001"};

// Splits at every separator of `separators`, keeping the non-empty trimmed pieces.
std::vector<std::string> split_at(std::string_view text,
                                  std::span<const std::string_view> separators) {
  std::vector<std::string> pieces;
  while (true) {
    std::size_t cut = std::string_view::npos;
    std::size_t width = 0;
    for (const std::string_view separator : separators) {
      const std::size_t at = text.find(separator);
      // A missing separator gives npos, which never beats a real position, so the earliest one
      // found wins.
      if (at < cut) {
        cut = at;
        width = separator.size();
      }
    }
    const std::string_view piece = trim_white_space(text.substr(0, cut));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (cut == std::string_view::npos) return pieces;
    // Skips the separator by its own byte width; the fullwidth comma is three bytes.
    text.remove_prefix(cut + width);
  }
}

}  // namespace

std::optional<ImportField> import_field_named(std::string_view name) {
  const std::string lower = ascii_lower(trim_white_space(name));
  for (const auto& [known, field] : kNames) {
    if (lower == known) return field;
  }
  return std::nullopt;
}

std::vector<std::string> split_tags(std::string_view text) {
  const bool has_comma = std::ranges::any_of(
      kCommas, [&](std::string_view comma) { return text.find(comma) != std::string_view::npos; });
  // Commas take precedence: "a; b, c" splits into "a; b" and "c".
  if (has_comma) return split_at(text, kCommas);
  constexpr std::array<std::string_view, 1> kSemicolon = {";"};
  return split_at(text, kSemicolon);
}

std::string joined_tags(const std::vector<std::string>& tags) {
  const bool has_semicolon = std::ranges::any_of(
      tags, [](const std::string& tag) { return tag.find(';') != std::string::npos; });
  const std::string_view separator = has_semicolon ? ", " : "; ";
  std::string text;
  for (const std::string& tag : tags) {
    if (!text.empty()) text += separator;
    text += tag;
  }
  return text;
}

}  // namespace lanjian
