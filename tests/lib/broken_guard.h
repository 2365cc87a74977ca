#pragma once

// Leaves a guarded mutex broken the one way the application does: a task that throws while
// holding it.

#include <stdexcept>

#include "lib/app_state.h"

namespace lanjian::testing {

template <typename T>
void break_by_throwing_inside(Guarded<T>& guarded) {
  try {
    const auto lock = guarded.acquire(ErrorCode::store_unavailable);
    throw std::runtime_error("a task failed inside");
  } catch (const std::runtime_error&) {
    // What a task's runner does with it is not the point here: the mark is.
  }
}

}  // namespace lanjian::testing
