#pragma once

// One sync run: push the owner's pending changes in batches, then pull and merge the
// service's library. Runs, sign-in completions and sign-outs never overlap (`sync_lock`);
// the store is held only between requests, so other calls go on while the service is slow.

#include <string_view>

#include "base/result.h"
#include "lib/app.h"

namespace lanjian {

// Nothing, or the message the run ended with. Records "local", "syncing",
// "synced" (or, when pulled prompts broke the record limits, how many were left out) or that
// message as the status and tells the windows; a guest run only records "local". `sender` is
// the window that asked for the run (empty: none, the periodic task, which needs no
// snapshot of the library after it).
[[nodiscard]] Result<void> sync(App& app, std::string_view sender = {});

}  // namespace lanjian
