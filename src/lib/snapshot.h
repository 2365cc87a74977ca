#pragma once

// The one picture of the library the page renders, as compact JSON text with the keys of
// every object in ascending byte order. Building it runs the owner's housekeeping first:
// trash expiry and, when the setting is on, the automatic backup.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "lib/app_state.h"
#include "lib/caller.h"

namespace lanjian {

// Takes the store itself: callers must not hold it. Besides the library, the answer carries
// `ticket` (larger for every later snapshot of this process), `window` (the `reader`'s label,
// null for a script) and, given `saved_id`, names the prompt a save stored. A `reader` page
// holding the last snapshot sent to its window gets `entry_changes` in place of `entries`
// (lib/sent_entries.h). A `reader` with an output (`Caller::out`) has the text written there,
// with the store still held, and is returned nothing.
[[nodiscard]] Result<std::string> snapshot(AppState& state, const Caller& reader = {},
                                           std::optional<std::string_view> saved_id = {});

}  // namespace lanjian
