#pragma once

// The content fingerprint of an owner's library: SipHash-1-3 with zero keys over the compact
// field-order JSON array of the prompts that are not purged, followed by one 0xFF byte. The
// automatic backup computes it on every snapshot, so there is a fast way that hashes the
// stored rows as they are, valid whenever every row is in the form this build writes.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "store/records.h"
#include "store/result.h"

namespace lanjian {

class Store;

[[nodiscard]] std::uint64_t content_fingerprint(const std::vector<Entry>& entries);

// How a stored `data` text reads: exactly the compact form `prompt_text` writes (live or
// purged), or anything else.
enum class RowForm { other, live, purged };
[[nodiscard]] RowForm classify_row(std::string_view data);

// The fingerprint from the owner's stored rows, or nothing when a row is in another form
// (written by an earlier build, say); the caller then loads the entries and uses
// `content_fingerprint`, which gives the same value for the same prompts.
[[nodiscard]] Result<std::optional<std::uint64_t>> stored_fingerprint(Store& store,
                                                                      std::string_view owner);

}  // namespace lanjian
