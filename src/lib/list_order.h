#pragma once

// The order in which the page lists the library, remembered on this device: "used" (most
// recently copied first, the default), "edited", "title" or "created". The snapshot keeps
// entries in `id` order; the page sorts.

#include <string>
#include <string_view>

#include "base/result.h"
#include "store/store.h"

namespace lanjian {

inline constexpr std::string_view kDefaultListOrder = "used";

[[nodiscard]] bool is_list_order(std::string_view order);

// The stored order, or the default when none (or an unknown one) is stored.
[[nodiscard]] Result<std::string> list_order(Store& store);

// Fails with "无效设置" for a name outside the four.
[[nodiscard]] Result<void> change_list_order(Store& store, std::string_view order);

}  // namespace lanjian
