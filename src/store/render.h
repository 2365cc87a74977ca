#pragma once

// The readable text of a library: the prompts.md of every backup and the exported file.
// Written for people; nothing parses it back.

#include <string>
#include <vector>

#include "records/records.h"

namespace lanjian {

// The text of `entries` (in the order given) without tombstones; when `ids` is not empty,
// only the entries whose id is listed.
[[nodiscard]] std::string render_text(const std::vector<Entry>& entries,
                                      const std::vector<std::string>& ids);

}  // namespace lanjian
