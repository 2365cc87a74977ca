#pragma once

// The content fingerprint of an owner's library: the sum, modulo 2^64, of one SipHash-1-3
// (zero keys) per prompt that is not purged, over its compact field-order JSON text. A sum
// rather than one hash over the list, so that a write of one row moves it by that row's old
// and new hashes alone: the store keeps it beside the rows (store/content_digests.h), and
// nothing reads the whole library to learn whether the automatic backup is due.
//
// A change of the text hashed (a field added to the records) changes every row's hash: it
// needs a schema migration that computes the kept sums again.

#include <cstdint>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "records/records.h"

namespace lanjian {

// 0 for a purged prompt, which the fingerprint leaves out.
[[nodiscard]] std::uint64_t prompt_digest(const Prompt& prompt);
// The hash of a stored row's `data`: its prompt's, or for text that does not read as a
// prompt, the hash of the text as stored (it still moves when the text does).
[[nodiscard]] std::uint64_t row_digest(simdjson::dom::parser& parser, std::string_view data);
// The fingerprint computed from every entry: what the kept sum must equal.
[[nodiscard]] std::uint64_t content_fingerprint(const std::vector<Entry>& entries);

}  // namespace lanjian
