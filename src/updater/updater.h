#pragma once

// The application updater behind the page's `shell` calls: it checks the service for an
// update, holds each offer under a handle until the page releases it, downloads and
// verifies the offered build, and installs it into a portable installation. Each call may
// take long (the network, the disk) and runs on a worker, never the shell's main thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/http_client.h"
#include "base/result.h"
#include "updater/download.h"
#include "updater/offer.h"
#include "updater/portable_installation.h"

namespace lanjian {

struct UpdaterSetup {
  std::string service_url;
  std::string current_version;
  std::string arch;
  std::string public_key;  // the bundle's form
  std::filesystem::path cache_dir;
  // Where updates are installed; without one the updater downloads but never installs.
  std::optional<PortableInstallation> installation{};
};

class Updater {
 public:
  Updater(HttpTransport& http, UpdaterSetup setup);

  // Whether this installation can replace itself (the snapshot's `update_supported`).
  [[nodiscard]] bool supported() const { return setup_.installation.has_value(); }

  // The page's calls, answered as JSON text:
  //   check {"timeout": ms} → null, or {"body", "handle", "manifest", "version"}; null also
  //                           for the version rolled back from, until a newer one is out
  //   download {"handle"}   → {"ok": true} once the file is whole and verified; `progress`
  //                           hears the bytes so far as they arrive
  //   install {"handle"}    → {"ok": true} once the installation points at the new version
  //                           and that version's integration step has run
  //   release {"handle"}    → {"ok": true}; the handle is forgotten
  [[nodiscard]] Result<std::string> call(std::string_view action,
                                         std::optional<std::string_view> payload,
                                         const DownloadProgress& progress = {});

  // The program a restart starts: the installation's current one, else `own_executable`.
  [[nodiscard]] std::filesystem::path restart_program(
      const std::filesystem::path& own_executable) const;

  // The verified download of `version` (also while it is still partial, with ".part").
  [[nodiscard]] std::filesystem::path download_path(std::string_view version) const;

 private:
  [[nodiscard]] Result<std::string> check(std::optional<std::string_view> payload);
  [[nodiscard]] Result<void> download(std::uint64_t handle, const DownloadProgress& progress);
  [[nodiscard]] Result<void> install(std::uint64_t handle);
  [[nodiscard]] Result<Offer> held(std::uint64_t handle);
  [[nodiscard]] Result<void> clear_other_downloads(std::string_view version) const;

  HttpTransport& http_;
  const UpdaterSetup setup_;
  std::mutex mutex_;  // guards the members below
  std::map<std::uint64_t, Offer> offers_;
  std::uint64_t next_handle_ = 1;
  // Held for a whole download or installation: they share the cache folder's files.
  std::mutex transfer_;
};

}  // namespace lanjian
