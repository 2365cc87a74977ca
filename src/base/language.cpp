/*
 * Chooses Chinese or English from an Accept-Language header by splitting it on commas, matching
 * each range's first two letters against "zh" and "en" case-insensitively and comparing the
 * weights found; a tie or no match gives Chinese.
 */
#include "base/language.h"

#include <cctype>
#include <string>

namespace lanjian {
namespace {

// The weight of one range ("en-GB;q=0.8"); 1 without a q parameter, 0 when unreadable.
double weight_of(std::string_view range) {
  const auto q = range.find(";q=");
  if (q == std::string_view::npos) return 1.0;
  // std::stod reads a leading number and ignores what follows, so "0.8;x" weighs 0.8; text without
  // a number or out of range throws and weighs 0.
  const std::string number(range.substr(q + 3));
  try {
    return std::stod(number);
  } catch (...) {
    return 0.0;
  }
}

bool names(std::string_view range, std::string_view language) {
  if (range.size() < 2) return false;
  // Only the range is lowered, so `language` must be given in lower case.
  if (std::tolower(static_cast<unsigned char>(range[0])) != language[0] ||
      std::tolower(static_cast<unsigned char>(range[1])) != language[1]) {
    return false;
  }
  // "zh", "zh-CN" and "zh;q=0.9" match; "zhx" does not.
  return range.size() == 2 || range[2] == '-' || range[2] == ';';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

Language preferred_language(std::string_view accept_language) {
  double zh = 0, en = 0;
  while (!accept_language.empty()) {
    const auto comma = accept_language.find(',');
    const std::string_view range = trimmed(accept_language.substr(0, comma));
    accept_language =
        comma == std::string_view::npos ? std::string_view() : accept_language.substr(comma + 1);
    // A language keeps the first weight above zero found for it. "en-US, zh;q=0.5" gives en 1 and
    // zh 0.5, so English.
    if (names(range, "zh") && zh == 0) zh = weight_of(range);
    if (names(range, "en") && en == 0) en = weight_of(range);
  }
  return en > zh ? Language::en : Language::zh;
}

Language language_of_locale(std::string_view locale) {
  return locale == "en" ? Language::en : Language::zh;
}

std::string_view accept_language(Language language) {
  return language == Language::en ? "en, zh;q=0.5" : "zh-CN, zh;q=0.9, en;q=0.5";
}

}  // namespace lanjian
