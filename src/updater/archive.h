#pragma once

// Unpacking a release's tarball (gzip-compressed tar, one top folder named by the version)
// where nothing in it can reach outside the folder it is unpacked into.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace lanjian {

// Unpacks what lies under the archive's folder `top` into `destination` (an existing, empty
// folder), reading the archive from `descriptor`. Entries beside the top folder are left
// out. The whole archive is refused, part-way if need be, for an absolute path, a ".."
// component, a hard link, a device or pipe, or a symbolic link that is absolute or has a
// ".." (which could climb out, however links chain); permissions keep at most rwxr-xr-x.
[[nodiscard]] Result<void> unpack_release(int descriptor, std::string_view top,
                                          const std::filesystem::path& destination);

}  // namespace lanjian
