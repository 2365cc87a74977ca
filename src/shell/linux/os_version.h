#pragma once

// The running Linux system as the update gate reads it: the kernel release.

#include "shell/shell.h"
#include "store/result.h"

namespace lanjian {

[[nodiscard]] Result<OsVersion> linux_os_version();

}  // namespace lanjian
