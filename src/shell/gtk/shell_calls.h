#pragma once

// The page's calls to the shell rather than the core: the text selected on the desktop for a
// template's `{{selection}}`, and the updater's calls.

#include <string_view>

#include "lib/tasks.h"

namespace lanjian::gtk {

inline constexpr std::string_view kSelectionCall = "selection";

// The updater's calls wait for the network or the disk, a download for minutes: they get a
// lane of their own. The selection waits only for the program that holds it, and must not
// queue behind a download and a check holding both of the updater's workers.
[[nodiscard]] inline Lane shell_call_lane(std::string_view action) {
  return action == kSelectionCall ? Lane::dialog : Lane::update;
}

}  // namespace lanjian::gtk
