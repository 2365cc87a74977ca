#pragma once

// Serves the page from bytes compiled into the program (GResource) on the application's own
// scheme, each answer carrying the bundle's Content-Security-Policy.

#include <webkit2/webkit2.h>

namespace lanjian::gtk {

// Registers the scheme on `context` and marks it secure: the page is a secure context, as a
// page served over HTTPS would be.
void register_page_scheme(WebKitWebContext* context);

}  // namespace lanjian::gtk
