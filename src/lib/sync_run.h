#pragma once

// One sync run: push the owner's pending changes in batches, then pull and merge the
// service's library. Runs, sign-in completions and sign-outs never overlap (`sync_lock`);
// the store is held only between requests, so other calls go on while the service is slow.

#include <string>

#include "base/result.h"
#include "lib/app.h"
#include "lib/caller.h"

namespace lanjian {

// The snapshot at the run's end, or the message it ended with. Records "local", "syncing",
// "synced" (or, when pulled prompts broke the record limits, how many were left out) or that
// message as the status and tells the windows; a guest run only records "local". `caller` is
// the window that asked for the run (none: the periodic task).
[[nodiscard]] Result<std::string> sync(App& app, const Caller& caller = {});

}  // namespace lanjian
