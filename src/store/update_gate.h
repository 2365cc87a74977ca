#pragma once

// What the core contributes to installing an update: whether the offered update supports the
// running system, and the refusal or the backups that come before installing it.

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/store.h"

namespace lanjian {

// The major version in a system's version text: trimmed, cut at the first ".", an unsigned
// decimal with an optional "+". Anything unreadable is 0, which no minimum accepts.
[[nodiscard]] std::uint64_t major_version(std::string_view version_text);

// The minimum major version the update names for this system (`member` of the minimum
// object): only a JSON integer above 0 counts as one.
[[nodiscard]] std::optional<std::uint64_t> required_major(simdjson::dom::element minimum,
                                                          std::string_view member);

// Refuses while a signed-in owner has changes waiting for upload; otherwise backs up the
// library (a manual backup) and then the database.
[[nodiscard]] Result<void> before_update(Store& store, std::string_view owner);

}  // namespace lanjian
