#pragma once

// What this build of the program is, as the updater needs it: its version, its system, the
// key its updates are signed with, its executable and where its downloads are kept.
//
// A build configured with LANJIAN_TEST_HOOKS (the test builds, never a release) lets tests
// stage versions and sign with a throwaway key: the version is read from the file
// `test-version` beside the executable when there is one (so it follows the program
// through an update and a restart), and the environment variable LANJIAN_UPDATE_PUBKEY
// replaces the bundle's key. A build without the option reads only what was compiled in.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lanjian {

inline constexpr const char* kTestVersionFile = "test-version";
inline constexpr const char* kTestPublicKeyVariable = "LANJIAN_UPDATE_PUBKEY";

// The version the updater reports as current.
[[nodiscard]] std::string running_version(const std::filesystem::path& executable);

// The public key in the bundle's form (Base64 of the two-line key file).
[[nodiscard]] std::string update_public_key();

// The processor architecture the program was built for, as `uname -m` names it.
[[nodiscard]] std::string_view build_arch();

// <XDG cache folder>/<identifier>/updates.
[[nodiscard]] Result<std::filesystem::path> update_cache_dir();

}  // namespace lanjian
