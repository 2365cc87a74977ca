#pragma once

// The releases' HTTP face: the update endpoint the desktop application asks, the downloads of
// the releases' files (one byte range at a time, so an interrupted download resumes), and the
// downloads page. Only files a release.json names are served.

#include <string>

#include "server/http_router.h"
#include "server/releases.h"

namespace lanjian::server {

// `public_url` (no trailing slash) is where people reach the service; the update answer's
// download URL starts with it.
void install_release_routes(HttpRouter& router, ReleaseShelf& shelf, std::string public_url);

}  // namespace lanjian::server
