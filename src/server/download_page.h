#pragma once

// The downloads page (/download/): every release, newest first, with its notes and links to
// its files and their signatures, in the sign-in page's look; no script.

#include <string>
#include <vector>

#include "server/messages.h"
#include "server/releases.h"

namespace lanjian::server {

[[nodiscard]] std::string download_page_html(const std::vector<Release>& releases,
                                             Language language);

// Nothing loads but the style sheet; nothing is posted.
[[nodiscard]] std::string download_page_policy();

}  // namespace lanjian::server
