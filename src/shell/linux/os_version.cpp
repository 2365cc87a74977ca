/*
 * Reads the kernel release through uname and reports it under the system name "linux"; a uname
 * failure carries errno.
 */
#include "shell/linux/os_version.h"

#include <sys/utsname.h>

#include <cerrno>
#include <system_error>

namespace lanjian {

Result<OsVersion> linux_os_version() {
  utsname system{};
  if (uname(&system) != 0) return fail_system(ErrorCode::shell_failed, errno, "uname");
  return OsVersion{"linux", system.release};
}

}  // namespace lanjian
