#pragma once

// Where the page lives: the application's own scheme on one host. Every address the web
// views may show, and every script message the core accepts, is checked against it.

#include <string>
#include <string_view>

namespace lanjian::gtk {

inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://localhost";

// The address of `page` ("index.html?quick=1") under the page's origin.
[[nodiscard]] std::string page_url(std::string_view page);

// Whether `uri` is an address on the page's own origin: the exact origin followed by the
// end, a path, a query or a fragment ("app://localhost.example/" is another host).
[[nodiscard]] bool is_page_url(std::string_view uri);

}  // namespace lanjian::gtk
