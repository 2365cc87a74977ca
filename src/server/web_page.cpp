/*
 * Fills in the library page's document and gives every page file the same security headers.
 * web_document replaces the two marks in a single pass. web_page_headers hands the content policy
 * to page_headers.
 */
#include "server/web_page.h"

#include "server/html_page.h"
#include "server/http_reply.h"

namespace lanjian::server {
namespace {

constexpr std::string_view kCsrfMark = "@CSRF@";
constexpr std::string_view kLanguageMark = "@LANG@";

}  // namespace

const std::string& web_page_policy() {
  // Built once on first use, so the returned reference stays valid for the life of the program.
  static const std::string policy =
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
      "connect-src 'self'; manifest-src 'self'; base-uri 'none'; form-action 'self'; "
      "frame-ancestors 'none'";
  return policy;
}

std::string web_document(std::string_view document, std::string_view csrf, Language language) {
  const std::string csrf_text = escape_html(csrf);
  const std::string language_text = escape_html(language == Language::en ? "en" : "zh");
  std::string filled;
  filled.reserve(document.size() + csrf_text.size());
  while (!document.empty()) {
    const auto csrf_at = document.find(kCsrfMark);
    const auto language_at = document.find(kLanguageMark);
    // npos is the largest size, so the minimum picks whichever mark comes first. For
    // "a@LANG@b@CSRF@" the first pass appends "a" and "en". The second pass appends "b" and the
    // escaped token, and the loop ends on an empty document.
    const auto at = std::min(csrf_at, language_at);
    filled.append(document.substr(0, at));
    // When neither mark is left, the rest was just appended whole.
    if (at == std::string_view::npos) break;
    const bool is_csrf = at == csrf_at;
    filled.append(is_csrf ? csrf_text : language_text);
    document.remove_prefix(at + (is_csrf ? kCsrfMark : kLanguageMark).size());
  }
  return filled;
}

void web_page_headers(HttpResponse& response) {
  page_headers(response, web_page_policy());
}

}  // namespace lanjian::server
