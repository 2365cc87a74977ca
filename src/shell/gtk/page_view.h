#pragma once

// A web view showing the page: the bridge attached, navigation held to the page's own
// origin, no new windows.

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/gtk/bridge.h"

namespace lanjian::gtk {

// Shows `page` of the page's origin in the window labelled `window`. With `related`, the new
// view shares its web process (and its context); otherwise it runs in `context`.
[[nodiscard]] WebKitWebView* create_page_view(WebKitWebContext* context, WebKitWebView* related,
                                              Bridge& bridge, std::string_view window,
                                              std::string_view page);

}  // namespace lanjian::gtk
