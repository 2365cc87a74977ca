/*
 * Decides what the update endpoint offers an installation. update_answer walks the releases newest
 * first, stops at the first one that is not newer than the installed version, and offers the first
 * release on the way that has a portable artifact for the asked target and arch. offer_json turns
 * that release and artifact into the JSON body, whose URL download_path builds. When the version
 * does not parse the answer is 400, and when no release qualifies it is 204.
 */
#include "server/updates.h"
#include "protocol/service_paths.h"

#include "base/json_writer.h"

namespace lanjian::server {
namespace {

// The first portable artifact of the release that matches both target and arch, or null when there
// is none.
const Artifact* portable_for(const Release& release, std::string_view target,
                             std::string_view arch) {
  for (const Artifact& artifact : release.artifacts) {
    if (artifact.kind == kPortableKind && artifact.target == target && artifact.arch == arch) {
      return &artifact;
    }
  }
  return nullptr;
}

std::string offer_json(const Release& release, const Artifact& artifact,
                       std::string_view public_url) {
  std::string body;
  JsonWriter writer(body);
  writer.begin_object();
  // minimum_os goes in as it stands rather than quoted as a string; it is left out when the
  // release names none.
  if (release.minimum_os) {
    writer.key("minimum_os");
    writer.raw(*release.minimum_os);
  }
  writer.key("notes");
  writer.string(release.notes);
  writer.key("pub_date");
  writer.string(release.pub_date);
  writer.key("signature");
  writer.string(artifact.signature);
  writer.key("url");
  writer.string(std::string(public_url) + download_path(release, artifact.file));
  writer.key("version");
  writer.string(release.version);
  writer.end_object();
  return body;
}

}  // namespace

std::string download_path(const Release& release, std::string_view file) {
  // Both parts are plain names (a semantic version, a checked file name): nothing to escape.
  return std::string(protocol::kDownloadsPath) + release.version + "/" + std::string(file);
}

Answer update_answer(const std::vector<Release>& releases, std::string_view target,
                     std::string_view arch, std::string_view current_version,
                     std::string_view public_url) {
  const auto current = parse_semantic_version(current_version);
  if (!current) return refuse(400, Message::bad_version);
  for (const Release& release : releases) {
    // Releases come newest first, so once one is not newer than the installed version, none after
    // it can be. With 1.2.0 installed and releases 1.3.0 (no artifact for this arch), 1.2.1 (has
    // one) and 1.2.0, the answer offers 1.2.1.
    if (precedence(release.order, *current) <= 0) break;
    if (const Artifact* artifact = portable_for(release, target, arch)) {
      return Answer{200, offer_json(release, *artifact, public_url), std::nullopt};
    }
  }
  return Answer{204, {}, std::nullopt};
}

}  // namespace lanjian::server
