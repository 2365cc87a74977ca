#pragma once

// Startup up to a running core: the data directory, the store, the settings, the HTTP
// client and the tray, in the order the application assembles them.

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "lib/app_state.h"
#include "lib/shell.h"

namespace lanjian {

// $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier> when XDG_DATA_HOME is unset
// or not absolute.
[[nodiscard]] Result<std::filesystem::path> default_data_dir();

// The account service to use: $LANJIAN_SERVICE_URL when set and not empty, else the first
// line of the optional file `service_url` in the configuration directory
// ($XDG_CONFIG_HOME/<identifier>, or ~/.config/<identifier>), else the packaged URL. A
// trailing "/" is dropped. An installed application is pointed at a self-hosted service this
// way, without rebuilding; an existing file that cannot be read is an error.
[[nodiscard]] Result<std::string> start_service_url();

// Opens the store in `data_dir`, reads the settings, builds the HTTP client, creates the
// state and makes the tray visible exactly when the `tray` setting is on. The first error
// ends the setup with its text; the store is left as opening left it. `secrets` is the
// platform's secret store for the session token, when the executable has one.
[[nodiscard]] Result<std::unique_ptr<AppState>> setup(
    const std::filesystem::path& data_dir, std::string service_url, Shell& shell,
    std::unique_ptr<SecretStore> secrets = nullptr);

}  // namespace lanjian
