#pragma once

// The running Linux system as the update gate reads it: the kernel release.

#include "base/result.h"
#include "lib/shell.h"

namespace lanjian {

[[nodiscard]] Result<OsVersion> linux_os_version();

}  // namespace lanjian
