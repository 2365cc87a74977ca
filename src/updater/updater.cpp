#include "updater/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "base/descriptor.h"
#include "base/file_system.h"
#include "base/json_value.h"
#include "base/json_writer.h"
#include "updater/integration.h"
#include "updater/minisign.h"

namespace lanjian {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOk = R"({"ok":true})";
constexpr std::string_view kPartSuffix = ".part";
// Reports a download's progress when its percentage moves, or per this many bytes while
// its size is unknown: enough for a status line, few enough for the page.
constexpr std::uint64_t kUnknownSizeStep = 1 << 20;

Result<std::uint64_t> handle_of(std::optional<std::string_view> payload) {
  simdjson::dom::parser parser;
  TRY_ASSIGN(const simdjson::dom::element parsed, parse_json(parser, payload.value_or("null")));
  std::uint64_t handle = 0;
  if (parsed["handle"].get_uint64().get(handle)) return fail(ErrorCode::update_missing_handle);
  return handle;
}

std::chrono::milliseconds timeout_of(std::optional<std::string_view> payload) {
  simdjson::dom::parser parser;
  const auto parsed = parse_json(parser, payload.value_or("null"));
  std::uint64_t milliseconds = 0;
  if (!parsed || (*parsed)["timeout"].get_uint64().get(milliseconds)) return {};
  return std::chrono::milliseconds(milliseconds);
}

std::string offer_json(std::uint64_t handle, const Offer& offer) {
  simdjson::dom::parser parser;
  std::string text;
  JsonWriter writer(text);
  writer.begin_object();
  writer.key("body");
  writer.string(offer.notes);
  writer.key("handle");
  writer.unsigned_integer(handle);
  writer.key("manifest");
  // Read when the offer was taken, so it parses; written again, so it is well-formed here.
  if (const auto manifest = parse_json(parser, offer.manifest)) {
    write_json_value(writer, *manifest);
  } else {
    writer.null();
  }
  writer.key("version");
  writer.string(offer.version);
  writer.end_object();
  return text;
}

Result<Descriptor> open_for_reading(const fs::path& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return file_failure(errno, path);
  return file;
}

// The signature and the key, checked against each other and the offered version.
Result<std::pair<PublicKey, Signature>> signature_for(const std::string& public_key,
                                                      const Offer& offer) {
  TRY_ASSIGN(PublicKey key, read_public_key(public_key));
  TRY_ASSIGN(Signature signature, read_signature(offer.signature));
  TRY(check_signature(key, signature, offer.version));
  return std::pair{key, std::move(signature)};
}

Result<void> verify_file(const std::string& public_key, const Offer& offer, int descriptor) {
  TRY_ASSIGN(const auto checked, signature_for(public_key, offer));
  return check_file(checked.first, checked.second, descriptor);
}

// A refused file that could not be removed is refused again at its next use (every use
// verifies it): the refusal is what the user needs to hear, not the removal's own failure.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

Updater::Updater(HttpTransport& http, UpdaterSetup setup) : http_(http), setup_(std::move(setup)) {}

Result<std::string> Updater::call(std::string_view action, std::optional<std::string_view> payload,
                                  const DownloadProgress& progress) {
  if (action == "check") return check(payload);
  TRY_ASSIGN(const std::uint64_t handle, handle_of(payload));
  if (action == "download") {
    TRY(download(handle, progress));
  } else if (action == "install") {
    TRY(install(handle));
  } else if (action == "release") {
    const std::lock_guard lock(mutex_);
    offers_.erase(handle);
  } else {
    return fail(ErrorCode::unknown_update_action, std::string(action));
  }
  return std::string(kOk);
}

fs::path Updater::restart_program(const fs::path& own_executable) const {
  return setup_.installation ? current_program(*setup_.installation) : own_executable;
}

fs::path Updater::download_path(std::string_view version) const {
  return setup_.cache_dir /
         ("lanjian-" + std::string(version) + "-linux-" + setup_.arch + ".tar.gz");
}

Result<std::string> Updater::check(std::optional<std::string_view> payload) {
  TRY_ASSIGN(auto offer, check_for_update(http_, setup_.service_url, setup_.arch,
                                          setup_.current_version, timeout_of(payload)));
  if (!offer) return std::string("null");
  if (setup_.installation) {
    const auto left = rolled_back_from(*setup_.installation);
    if (left && held_back_after_rollback(offer->version, *left)) return std::string("null");
  }
  const std::lock_guard lock(mutex_);
  const std::uint64_t handle = next_handle_++;
  std::string answer = offer_json(handle, *offer);
  offers_.emplace(handle, std::move(*offer));
  return answer;
}

Result<Offer> Updater::held(std::uint64_t handle) {
  const std::lock_guard lock(mutex_);
  const auto found = offers_.find(handle);
  if (found == offers_.end()) return fail(ErrorCode::unknown_update);
  return found->second;
}

Result<void> Updater::download(std::uint64_t handle, const DownloadProgress& progress) {
  TRY_ASSIGN(const Offer offer, held(handle));
  const std::lock_guard transfer(transfer_);
  const fs::path whole = download_path(offer.version);
  const fs::path part = whole.string() + std::string(kPartSuffix);
  // A refusal that needs no file (another key, no or another version) comes before any byte
  // is fetched; what an earlier attempt left of this version goes with it.
  if (auto checked = signature_for(setup_.public_key, offer); !checked) {
    remove_quietly(whole);
    remove_quietly(part);
    return checked.failure();
  }
  TRY(make_private_folders(setup_.cache_dir));
  TRY(clear_other_downloads(offer.version));

  // Verified before, and verified again: the cache is not ours alone to trust.
  if (auto kept = open_for_reading(whole)) {
    if (verify_file(setup_.public_key, offer, kept->get())) return {};
    remove_quietly(whole);
  }
  std::uint64_t reported = 0;
  bool any = false;
  const DownloadProgress report = [&](std::uint64_t done, std::uint64_t total) {
    const bool moved = total > 0 ? done * 100 / total != reported * 100 / total
                                 : done / kUnknownSizeStep != reported / kUnknownSizeStep;
    if (any && !moved) return;
    any = true;
    reported = done;
    if (progress) progress(done, total);
  };
  TRY(download_resuming(offer.url, part, report));
  TRY_ASSIGN(const Descriptor file, open_for_reading(part));
  if (auto verified = verify_file(setup_.public_key, offer, file.get()); !verified) {
    remove_quietly(part);
    return verified;
  }
  if (::rename(part.c_str(), whole.c_str()) != 0) return file_failure(errno, whole);
  return {};
}

Result<void> Updater::clear_other_downloads(std::string_view version) const {
  const std::string whole = download_path(version).filename().string();
  const std::string part = whole + std::string(kPartSuffix);
  TRY_ASSIGN(const std::vector<std::string> names, entry_names(setup_.cache_dir));
  for (const std::string& name : names) {
    if (name != whole && name != part) TRY(remove_tree(setup_.cache_dir / name));
  }
  return {};
}

Result<void> Updater::install(std::uint64_t handle) {
  if (!setup_.installation) return fail(ErrorCode::update_unsupported);
  TRY_ASSIGN(const Offer offer, held(handle));
  const std::lock_guard transfer(transfer_);
  const fs::path whole = download_path(offer.version);
  auto file = open_for_reading(whole);
  if (!file) return fail(ErrorCode::not_downloaded);
  // The file that is unpacked is the file just verified: one descriptor for both.
  if (auto verified = verify_file(setup_.public_key, offer, file->get()); !verified) {
    remove_quietly(whole);
    return verified;
  }
  if (::lseek(file->get(), 0, SEEK_SET) != 0) return file_failure(errno, whole);
  TRY(install_release(*setup_.installation, offer.version, file->get()));
  remove_quietly(whole);
  return integrate_version(*setup_.installation, offer.version);
}

}  // namespace lanjian
