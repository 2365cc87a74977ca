/*
 * Reads a single byte range from a Range header for a file of a given size. Anything it cannot
 * read yields the default answer: the whole file.
 */
#include "server/byte_range.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <optional>

namespace lanjian::server {
namespace {

constexpr std::string_view kUnit = "bytes=";

// Compares the unit without regard to case, so "Bytes=" and "BYTES=" also pass.
bool unit_is_bytes(std::string_view header) {
  if (header.size() < kUnit.size()) return false;
  for (std::size_t at = 0; at < kUnit.size(); ++at) {
    const char c = header[at];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kUnit[at]) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only; a number beyond 64 bits reads as the largest, which is past any file's end.
std::optional<std::uint64_t> position(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (end != digits.data() + digits.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (error != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

RangeAnswer read_range(std::string_view header, std::uint64_t size) {
  using Kind = RangeAnswer::Kind;
  header = trimmed(header);
  if (!unit_is_bytes(header)) return {};
  const std::string_view spec = trimmed(header.substr(kUnit.size()));
  const auto dash = spec.find('-');
  // A list of ranges is not honoured, so the whole file is sent.
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return {};
  const std::string_view start = spec.substr(0, dash);
  const std::string_view end = spec.substr(dash + 1);
  if (start.empty()) {
    const auto suffix = position(end);
    if (!suffix) return {};
    // A suffix of zero bytes, or any suffix of an empty file, selects nothing.
    if (*suffix == 0 || size == 0) return {Kind::unsatisfiable};
    // For a 1,000-byte file, "bytes=-300" gives first 700 and length 300, while "bytes=-5000"
    // gives the whole file as one part.
    const std::uint64_t length = std::min(*suffix, size);
    return {Kind::part, size - length, length};
  }
  const auto first = position(start);
  if (!first) return {};
  // For 1,000 bytes, "bytes=500-" runs to 999 with length 500, and "bytes=0-5000" is cut to 999.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!end.empty()) {
    const auto given = position(end);
    if (!given || *given < *first) return {};
    last = std::min(*given, last);
  }
  // Also catches an empty file, for which last is 0 and the length below would come out as 1.
  if (*first >= size) return {Kind::unsatisfiable};
  return {Kind::part, *first, last - *first + 1};
}

}  // namespace lanjian::server
