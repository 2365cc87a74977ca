#pragma once

// The content fingerprint of an owner's library: SipHash-1-3 with zero keys over the compact
// field-order JSON array of the prompts that are not purged, followed by one 0xFF byte. The
// text is streamed into the hash, never built.

#include <cstdint>
#include <vector>

#include "records/records.h"

namespace lanjian {

[[nodiscard]] std::uint64_t content_fingerprint(const std::vector<Entry>& entries);

}  // namespace lanjian
