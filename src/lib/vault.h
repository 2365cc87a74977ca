#pragma once

// The page's one command. Runs on a worker thread; answers with compact JSON text whose
// objects carry their keys in ascending byte order, or with a message for the user.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "lib/app.h"
#include "lib/caller.h"
#include "lib/tasks.h"

namespace lanjian {

// `payload` is JSON text; nothing stands for a call without payload (an empty object).
// `caller` names the window whose page made the call (the change event the call causes
// names it) and the snapshot that page holds (lib/caller.h).
[[nodiscard]] Result<std::string> vault(App& app, std::string_view action,
                                        std::optional<std::string_view> payload,
                                        const Caller& caller = {});

// The lane whose workers run a call of `action` (an unknown name answers at once).
[[nodiscard]] Lane vault_lane(std::string_view action);

}  // namespace lanjian
