#pragma once

// Where the account service is: given at start, or read from the configuration each time it
// is needed, so that a `service_url` file written while the application runs is followed at
// the next sign-in or sync without a restart.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace lanjian {

// The configuration file that names the service: `service_url` in $XDG_CONFIG_HOME/<identifier>
// (or ~/.config/<identifier>); nothing when no home is known.
[[nodiscard]] std::optional<std::filesystem::path> service_url_file();

// The account service to use: $LANJIAN_SERVICE_URL when set and not empty, else the first
// line of the optional file `service_url_file()`, else the packaged URL. A trailing "/" is
// dropped. An installed application is pointed at a self-hosted service this way, without
// rebuilding; an existing file that cannot be read is an error.
[[nodiscard]] Result<std::string> start_service_url();

// Whether `url` names a service at all: the packaged default is a reserved `.invalid` host,
// which an unconfigured build keeps.
[[nodiscard]] bool names_a_service(std::string_view url);

class ServiceUrl {
 public:
  // A URL given at start (a command-line option, a test's fake service): kept as it is.
  ServiceUrl(std::string fixed)  // NOLINT(google-explicit-constructor): a URL is one
      : fixed_(std::move(fixed)) {}
  ServiceUrl(const char* fixed) : fixed_(fixed) {}  // NOLINT(google-explicit-constructor)
  // Read again at each use, as `start_service_url` reads it.
  [[nodiscard]] static ServiceUrl configured() { return ServiceUrl(); }

  // Base URL of the service, without a trailing slash.
  [[nodiscard]] Result<std::string> current() const;

 private:
  ServiceUrl() = default;
  std::optional<std::string> fixed_;
};

}  // namespace lanjian
