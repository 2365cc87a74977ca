#pragma once

// What the update endpoint answers an installation of the application.

#include <string_view>
#include <vector>

#include "server/answer.h"
#include "server/releases.h"

namespace lanjian::server {

inline constexpr std::string_view kPortableKind = "portable";

// The newest of `releases` (newest first) that is newer than `current_version` and has a
// portable artifact for `target` and `arch`: 200 with its version, notes, pub_date, minimum_os
// (when it names one), the artifact's URL under `public_url` and its signature's text; 204
// when there is none; 400 when `current_version` is not a semantic version.
[[nodiscard]] Answer update_answer(const std::vector<Release>& releases, std::string_view target,
                                   std::string_view arch, std::string_view current_version,
                                   std::string_view public_url);

// Where a release's file is downloaded from.
[[nodiscard]] std::string download_path(const Release& release, std::string_view file);

}  // namespace lanjian::server
