#pragma once

// What the service's pages (sign-in, downloads) share: escaping, the document around their
// content, and one style sheet in the application's colours, served beside them.

#include <string>
#include <string_view>

#include "server/messages.h"

namespace lanjian::server {

inline constexpr std::string_view kStylePath = "/style.css";

// Text made safe inside an element or a quoted attribute.
[[nodiscard]] std::string escape_html(std::string_view text);

// A whole document: `title` (plain text) in the head with the style sheet, `body` (markup)
// inside <main>, whose class is `layout` when not empty.
[[nodiscard]] std::string html_document(Language language, std::string_view title,
                                        std::string_view layout, std::string_view body);

// The colour tokens of the application's page, then the layout of the service's pages.
[[nodiscard]] const std::string& page_style();

}  // namespace lanjian::server
