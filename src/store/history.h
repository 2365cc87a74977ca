#pragma once

// The earlier wordings of a prompt, kept on this device only: never synced, backed up or
// exported. A version is the prompt as it stood before a write changed its words (title,
// body, tags), whoever wrote it: a save here, a restore of a version, a pull from the service.

#include <chrono>
#include <cstdint>
#include <string>

#include "records/prompt.h"

namespace lanjian {

// A prompt keeps at least its newest `kVersionsKept` versions, and every version younger than
// `kVersionAge`: whichever rule keeps more.
inline constexpr std::int64_t kVersionsKept = 100;
inline constexpr std::chrono::hours kVersionAge{24 * 365};

struct PromptVersion {
  // When this wording was written (the prompt's `updated_at` then): names the version.
  std::string at;
  Prompt prompt;
};

}  // namespace lanjian
