#pragma once

// A version's integration step: the script ROOT/VERSION/integrate.sh that every portable
// build carries, which points the user's launchers, desktop entry, icons, AppStream data and
// tavrin:// handler at the installation. The first install runs it from install.sh; an
// update runs the new version's own after switching `current`, so that what the new version
// changed there (a renamed action, a new icon) reaches the desktop.

#include <string_view>

#include "base/result.h"
#include "updater/portable_installation.h"

namespace lanjian {

inline constexpr const char* kIntegrationScript = "integrate.sh";

// Runs `version`'s integration step and waits for it. Its failure carries what the script
// said (the end of its output), else its exit status.
[[nodiscard]] Result<void> integrate_version(const PortableInstallation& installation,
                                             std::string_view version);

}  // namespace lanjian
