#pragma once

// An updater against a stand-in release server, with a throwaway signing key and a cache
// folder of its own; releases are tarballs made here, signed as the release tool signs them.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "account/http_client.h"
#include "failure_text.h"
#include "support/release_server.h"
#include "support/signing_key.h"
#include "support/tarball.h"
#include "support/temp_dir.h"
#include "updater/updater.h"

namespace lanjian::testing {

inline constexpr const char* kRunningVersion = "1.0.0";
inline constexpr const char* kArch = "x86_64";

inline std::string program_text(const std::string& version) {
  return "#!/bin/sh\necho " + version + "\n";
}

// An integration step that notes, in its own folder, which version `current` named when it ran.
inline constexpr const char* kNotingIntegration =
    "#!/bin/sh\nhere=$(dirname \"$0\")\nreadlink \"$here/../current\" >\"$here/integrated\"\n";

// A portable build of `version` as the release tool packs it.
inline std::vector<TarEntry> release_entries(const std::string& version,
                                             const std::string& integration = kNotingIntegration) {
  return {tar_folder(version),
          tar_folder(version + "/bin"),
          tar_file(version + "/bin/lanjian", program_text(version), 0755),
          tar_file(version + "/share/readme.txt", "read me"),
          tar_file(version + "/install.sh", "#!/bin/sh\n", 0755),
          tar_file(version + "/integrate.sh", integration, 0755)};
}

inline std::string tarball_name(const std::string& version) {
  return "lanjian-" + version + "-linux-" + kArch + ".tar.gz";
}

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() : key_(temp_.path() / "key") {}

  [[nodiscard]] std::filesystem::path cache() const { return temp_.path() / "cache"; }

  Updater& updater(std::optional<PortableInstallation> installation = std::nullopt,
                   std::string public_key = {}) {
    updater_.emplace(*http_,
                     UpdaterSetup{.service_url = server_.url(),
                                  .current_version = kRunningVersion,
                                  .arch = kArch,
                                  .public_key = public_key.empty() ? key_.bundled() : public_key,
                                  .cache_dir = cache(),
                                  .installation = std::move(installation)});
    return *updater_;
  }

  // Packs and publishes `version` with the signature `sign` makes for the tarball (the
  // release tool's, by default), and offers it at the endpoint. Answers the tarball's bytes.
  std::string offer_release(
      const std::string& version,
      const std::function<std::string(const std::filesystem::path&)>& sign = {},
      const std::vector<TarEntry>& entries = {}) {
    const std::filesystem::path tarball = temp_.path() / tarball_name(version);
    write_tarball(tarball, entries.empty() ? release_entries(version) : entries);
    const std::string signature = sign ? sign(tarball) : key_.sign(tarball, "version:" + version);
    std::string bytes = read_file(tarball);
    server_.publish(tarball_name(version), bytes);
    server_.answer_check(200, nlohmann::json{{"version", version},
                                             {"notes", "notes of " + version},
                                             {"pub_date", "2026-12-13T10:00:00Z"},
                                             {"url", server_.download_url(tarball_name(version))},
                                             {"signature", signature},
                                             {"minimum_os", {{"linux", 5}}}}
                                  .dump());
    return bytes;
  }

  // The handle of the offer a check answers with.
  std::string check_handle() {
    const auto answer = updater_->call("check", R"({"timeout":15000})");
    if (!answer) throw std::runtime_error(describe(answer.error()));
    const auto parsed = nlohmann::json::parse(*answer);
    if (parsed.is_null()) throw std::runtime_error("no offer");
    return R"({"handle":)" + parsed["handle"].dump() + "}";
  }

  // What the cache folder holds, by name.
  [[nodiscard]] std::vector<std::string> cached() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(cache(), ignored)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir temp_;
  SigningKey key_;
  ReleaseServer server_;
  std::unique_ptr<HttpClient> http_ = HttpClient::create();
  std::optional<Updater> updater_;
};

}  // namespace lanjian::testing
