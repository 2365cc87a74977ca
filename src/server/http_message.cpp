/*
 * Implements the lookups routes make on a request, and the small parsers for header values. Header
 * names are compared with ASCII case folding, and comma- or semicolon-separated lists are walked
 * item by item with spaces and tabs trimmed from each item. All of it works on views into the
 * request's own strings and copies only what it returns as std::string.
 */
#include "server/http_message.h"

#include <algorithm>

namespace lanjian::server {
namespace {

// Only ASCII A–Z are folded and other bytes are compared as they are; names of different lengths
// never match, because ranges::equal compares sizes too.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// The first field with the name wins, and repeated fields are not joined.
std::string_view find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  // A missing header and an empty one look alike here, which is why has_header exists.
  return {};
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An entity tag without its weakness mark, for the weak comparison.
std::string_view opaque_tag(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

}  // namespace

std::string_view HttpRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

bool HttpRequest::has_header(std::string_view name) const {
  return std::ranges::any_of(headers,
                             [&](const auto& field) { return same_name(field.first, name); });
}

// The header is split on ';' and each pair is trimmed. Only the exact name followed by '='
// matches, so for "sid" the pair "sidx=1" is skipped. The first match is returned undecoded: with
// "a=1; sid=xyz" the result is "xyz".
std::string HttpRequest::cookie(std::string_view name) const {
  std::string_view rest = header("Cookie");
  while (!rest.empty()) {
    const auto end = rest.find(';');
    const std::string_view pair = trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
  }
  return {};
}

FormPairs HttpRequest::form() const {
  const std::string_view type = header("Content-Type");
  // This is a prefix test, so parameters such as "; charset=utf-8" are accepted; any other type
  // gives no fields.
  if (!type.starts_with("application/x-www-form-urlencoded")) return {};
  return form_decode(body);
}

// The header is appended, never replaced, so setting the same name twice sends both fields.
void HttpResponse::set_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
}

void HttpResponse::set_content(std::string content, std::string_view type) {
  body = std::move(content);
  set_header("Content-Type", std::string(type));
}

std::string_view HttpResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

// A lone "*" matches any tag. Otherwise each listed tag is compared with its W/ prefix removed and
// its quotes kept, so a held value of W/"a", "b" matches the tag "a" written with its quotes.
bool tag_matches(std::string_view held, std::string_view tag) {
  if (trimmed(held) == "*") return true;
  while (!held.empty()) {
    const auto end = held.find(',');
    const std::string_view item = trimmed(held.substr(0, end));
    held = end == std::string_view::npos ? std::string_view() : held.substr(end + 1);
    if (!item.empty() && opaque_tag(item) == opaque_tag(tag)) return true;
  }
  return false;
}

// The first gzip item decides. "br, gzip;q=0.5" is accepted because "0.5" has a digit other than
// 0, while "gzip;q=0.000" is refused. A list without gzip, even one holding "*", is refused.
bool accepts_gzip(std::string_view encodings) {
  while (!encodings.empty()) {
    const auto end = encodings.find(',');
    std::string_view item = trimmed(encodings.substr(0, end));
    encodings = end == std::string_view::npos ? std::string_view() : encodings.substr(end + 1);
    const auto semicolon = item.find(';');
    const std::string_view coding = trimmed(item.substr(0, semicolon));
    if (!same_name(coding, "gzip")) continue;
    // "gzip;q=0" refuses it; any other weight takes it.
    if (semicolon == std::string_view::npos) return true;
    std::string_view weight = trimmed(item.substr(semicolon + 1));
    if (!weight.starts_with("q=") && !weight.starts_with("Q=")) return true;
    weight.remove_prefix(2);
    return weight.find_first_not_of("0.") != std::string_view::npos;
  }
  return false;
}

}  // namespace lanjian::server
