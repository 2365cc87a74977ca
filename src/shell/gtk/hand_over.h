#pragma once

// Restarting into another program (an installed update) without a moment where two
// instances compete for the application's name: the one instance is whoever owns the name
// on the session bus, so this process gives it up before the new program starts, and the
// new program, finding it free, becomes the one instance and shows its windows.

#include <gio/gio.h>

#include <filesystem>

#include "base/result.h"

namespace lanjian::gtk {

// Gives up the application's bus name and starts `program` (no arguments, this process's
// environment). On success the caller must end this process; on failure the name is taken
// back, so a later launch still finds this instance. Main thread only.
[[nodiscard]] Result<void> hand_over(GApplication* application,
                                     const std::filesystem::path& program);

}  // namespace lanjian::gtk
