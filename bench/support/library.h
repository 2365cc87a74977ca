#pragma once

// A realistic prompt library for benchmarks: mixed Chinese and English titles, bodies of
// about 800 characters with a long tail, zero to five tags, a few trashed entries, conflict
// copies, tombstones and pending changes. The same seed gives the same library.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/records.h"
#include "store/store.h"

namespace lanjian::bench {

inline constexpr std::uint64_t kLibrarySeed = 20260301;

[[nodiscard]] std::vector<Entry> make_library(std::size_t count, std::uint64_t seed = kLibrarySeed);

// Writes the entries into the owner's partition in one transaction.
[[nodiscard]] Result<void> write_library(Store& store, std::string_view owner,
                                         const std::vector<Entry>& entries);

// The prompts of the entries that are not purged, as a restore file carries them.
[[nodiscard]] std::vector<Prompt> prompts_of(const std::vector<Entry>& entries);

}  // namespace lanjian::bench
