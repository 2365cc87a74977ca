/*
 * Reports the build's version, update key, architecture and download cache from values compiled
 * into the bundle; test-hook builds may take the version from a file beside the executable and the
 * key from the environment.
 */
#include "updater/running_build.h"

#include <stdlib.h>

#include <fstream>

#include "base/user_folders.h"
#include "bundle_config.h"

namespace lanjian {

#ifdef LANJIAN_TEST_HOOKS

std::string running_version(const std::filesystem::path& executable) {
  std::ifstream file(executable.parent_path() / kTestVersionFile);
  std::string line;
  if (file && std::getline(file, line) && !line.empty()) return line;
  return bundle::kVersion;
}

std::string update_public_key() {
  // secure_getenv gives null in a privileged process, so such a run keeps the bundled key; an
  // empty value falls back to it too.
  const char* key = secure_getenv(kTestPublicKeyVariable);
  return key && *key != '\0' ? std::string(key) : std::string(bundle::kUpdaterPublicKey);
}

#else

std::string running_version(const std::filesystem::path&) {
  return bundle::kVersion;
}

std::string update_public_key() {
  return bundle::kUpdaterPublicKey;
}

#endif

std::string_view build_arch() {
  return LANJIAN_ARCH;
}

Result<std::filesystem::path> update_cache_dir() {
  const auto base = user_folder("XDG_CACHE_HOME", ".cache");
  if (!base) return fail(ErrorCode::no_cache_home);
  return *base / bundle::kIdentifier / "updates";
}

}  // namespace lanjian
