#pragma once

// Reading a restore file that the page parsed and sent: the checks that come before anything
// touches the disk.

#include <simdjson.h>

#include <cstddef>
#include <vector>

#include "base/result.h"
#include "records/records.h"

namespace lanjian {

inline constexpr std::size_t kRestoreLimit = 10'000;

// The prompts of a restore file, or "请选择岚笺备份中的 restore.json" when it is none, the
// reader's message for a bad prompt list, "备份条目过多" past the limit.
[[nodiscard]] Result<std::vector<Prompt>> read_restore_file(simdjson::dom::element file);

}  // namespace lanjian
