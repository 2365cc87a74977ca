#pragma once

// How the service's answers change the signed-in owner's rows: the prompts a pull brings
// and the acknowledgements of pushed changes. A pending local change survives every pull;
// only the service's answer to that very change replaces it.

#include <simdjson.h>

#include <string_view>

#include "base/result.h"
#include "records/records.h"
#include "store/store.h"

namespace lanjian {

// What `merge_remote` did with a prompt.
enum class Merged { stored_or_kept_local, beyond_limits };

// Stores a prompt received from the service unless the local row is pending or carries a
// higher revision; a tie goes to the service. A prompt beyond the limits a save keeps (its
// tags taken as another device wrote them) is left out.
[[nodiscard]] Result<Merged> merge_remote(Store& store, std::string_view owner,
                                          const Prompt& received);

// Applies one element of a push answer's `acknowledgements`. `acknowledgement` must not
// come from the store's own parser, which the store's reads reuse.
[[nodiscard]] Result<void> apply_acknowledgement(Store& store, std::string_view owner,
                                                 simdjson::dom::element acknowledgement);

}  // namespace lanjian
