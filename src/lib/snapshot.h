#pragma once

// The one picture of the library the page renders, as compact JSON text with the keys of
// every object in ascending byte order. Building it expires the owner's trash.

#include <string>

#include "base/result.h"
#include "lib/app_state.h"

namespace lanjian {

// Takes the store itself: callers must not hold it.
[[nodiscard]] Result<std::string> snapshot(AppState& state);

}  // namespace lanjian
