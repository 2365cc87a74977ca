/*
 * Resolves the account service's base URL from the environment variable, else the first line of a
 * per-user configuration file, else the packaged value. It also tells whether a URL's host sits
 * under the reserved top-level name. A configured ServiceUrl calls start_service_url at every use,
 * so the file is read again each time.
 */
#include "lib/service_url.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "base/user_folders.h"
#include "bundle_config.h"

namespace lanjian {
namespace {

constexpr const char* kServiceUrlVariable = "LANJIAN_SERVICE_URL";
constexpr const char* kServiceUrlFile = "service_url";
// RFC 2606's name that never resolves: the packaged URL of a build made for no service.
constexpr std::string_view kNoServiceDomain = "invalid";

// Without trailing white space or "/": paths are appended to the base URL.
std::string cleaned_url(std::string url) {
  while (!url.empty() &&
         (url.back() == '/' || url.back() == ' ' || url.back() == '\t' || url.back() == '\r')) {
    url.pop_back();
  }
  return url;
}

}  // namespace

std::optional<std::filesystem::path> service_url_file() {
  const auto base = user_folder("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base / bundle::kIdentifier / kServiceUrlFile;
}

Result<std::string> start_service_url() {
  if (const char* url = secure_getenv(kServiceUrlVariable); url && *url != '\0') {
    return cleaned_url(url);
  }
  if (const auto file = service_url_file()) {
    std::error_code error;
    if (std::filesystem::exists(*file, error)) {
      std::ifstream in(*file);
      // A file that exists but is not a regular file, or cannot be opened, fails instead of
      // falling back.
      if (!std::filesystem::is_regular_file(*file, error) || !in) {
        return fail(ErrorCode::service_url_unreadable, file->string());
      }
      std::string line;
      std::getline(in, line);
      // An empty or blank first line falls through to the packaged URL.
      if (std::string url = cleaned_url(line); !url.empty()) return url;
    }
  }
  return std::string(bundle::kServiceUrl);
}

bool names_a_service(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view host = url.substr(scheme_end + 3);
  host = host.substr(0, host.find_first_of("/:?#"));
  if (host.ends_with('.')) host.remove_suffix(1);
  const auto last_dot = host.rfind('.');
  const std::string_view top =
      last_dot == std::string_view::npos ? host : host.substr(last_dot + 1);
  return !host.empty() && top != kNoServiceDomain;
}

Result<std::string> ServiceUrl::current() const {
  if (fixed_) return *fixed_;
  return start_service_url();
}

}  // namespace lanjian
