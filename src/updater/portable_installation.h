#pragma once

// The portable installation: ROOT/VERSION/ holds each installed version (bin/lanjian and
// what it needs), ROOT/current is a relative symbolic link to the one in use, and a launcher
// runs ROOT/current/bin/lanjian. Only such an installation, in a folder the user owns, can
// replace itself; a system package is updated by the system's package manager.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lanjian {

inline constexpr const char* kCurrentLink = "current";
// Written by `install.sh --rollback` in ROOT: the version `current` was switched back from.
inline constexpr const char* kRolledBackFrom = "rolled-back-from";

struct PortableInstallation {
  std::filesystem::path root;
  std::string running_version;  // the folder the running program is in
};

// The installation `executable` belongs to: it must be ROOT/VERSION/bin/lanjian with VERSION
// a semantic version, ROOT/current a symbolic link, and ROOT owned by and writable for this
// user. Nothing otherwise.
[[nodiscard]] std::optional<PortableInstallation> find_portable_installation(
    const std::filesystem::path& executable);

// The program a start of the installation runs: ROOT/current/bin/lanjian.
[[nodiscard]] std::filesystem::path current_program(const PortableInstallation& installation);

// Installs `version` from the verified tarball open as `tarball` (its top folder named by
// the version): unpacked to ROOT/.VERSION.partial, renamed to ROOT/VERSION, then ROOT/current
// is replaced by a link to it in one rename, and a rollback's mark is cleared. Afterwards only the
// new version, the one `current` pointed at before (for a rollback) and the running one are kept. A
// failure before the switch leaves `current` as it was.
[[nodiscard]] Result<void> install_release(const PortableInstallation& installation,
                                           std::string_view version, int tarball);

// The version the person rolled back from, when ROOT holds a readable mark of one.
[[nodiscard]] std::optional<std::string> rolled_back_from(const PortableInstallation& installation);

// Whether an offer of `offered` waits, after a rollback from `left`: the version left, and
// any older, is not offered again; the next release after it is. A version that does not
// parse holds nothing back.
[[nodiscard]] bool held_back_after_rollback(std::string_view offered, std::string_view left);

}  // namespace lanjian
