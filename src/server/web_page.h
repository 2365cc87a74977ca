#pragma once

// The library page's document as a signed-in browser gets it: the built-in index.html with
// the session's CSRF token and the reader's language put in, and the headers of every file of
// the page.

#include <string>
#include <string_view>

#include "server/http_message.h"
#include "server/messages.h"

namespace lanjian::server {

// Scripts and styles only from the page's own files (no inline script), data only from this
// origin, no framing.
[[nodiscard]] const std::string& web_page_policy();

// `document` with every "@CSRF@" replaced by `csrf` and every "@LANG@" by the language's
// code ("zh", "en"), each escaped for HTML.
[[nodiscard]] std::string web_document(std::string_view document, std::string_view csrf,
                                       Language language);

// The security headers of the document and of each of its files.
void web_page_headers(HttpResponse& response);

}  // namespace lanjian::server
