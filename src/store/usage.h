#pragma once

// What this device alone records about one prompt of a partition: its copies, its pin and
// the values last filled into its variables. Kept out of the prompt record, so none of it
// is synced, backed up or exported, and recording a copy leaves nothing waiting for sync.

#include <cstdint>
#include <optional>
#include <string>

namespace lanjian {

struct PromptUse {
  std::string id;
  std::optional<std::string> last_used_at;
  std::int64_t count = 0;
  bool pinned = false;
  // Compact JSON text of an object from variable name to text.
  std::optional<std::string> values;
};

}  // namespace lanjian
