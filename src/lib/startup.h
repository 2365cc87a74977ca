#pragma once

// Startup up to a running core: the data directory, the store, the settings, the HTTP
// client and the tray, in the order the application assembles them.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "lib/app_state.h"
#include "lib/service_url.h"
#include "lib/shell.h"

namespace lanjian {

// $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier> when XDG_DATA_HOME is unset
// or not absolute.
[[nodiscard]] Result<std::filesystem::path> default_data_dir();

// The interface language a system locale asks for ("zh_CN.UTF-8", "en_GB", "C.UTF-8"), by its
// language part alone: "zh" for Chinese, "en" for anything else ("C" and "POSIX" included);
// nothing for no locale at all.
[[nodiscard]] std::optional<std::string> interface_locale_for(std::string_view system_locale);

// The library opened, with its settings read.
struct OpenedLibrary {
  Store store;
  Settings settings;
};

// The setup's first step: opens the store in `data_dir` and reads the settings. At the first
// start (no settings stored yet), a desktop passes its `system_locale`, and the interface
// starts in that language; the user's choice replaces it. A desktop takes this step before
// it draws its first window, so that the window starts in the settings' theme and language.
[[nodiscard]] Result<OpenedLibrary> open_library(const std::filesystem::path& data_dir,
                                                 std::string_view system_locale = {});

// The rest of the setup: builds the HTTP client, creates the state, makes the tray visible
// exactly when the `tray` setting is on and lets the shell follow the settings. The first
// error ends the setup with its text; the store is left as opening left it. `secrets` is
// the platform's secret store for the session token, when the executable has one.
[[nodiscard]] Result<std::unique_ptr<AppState>> setup(
    OpenedLibrary library, ServiceUrl service_url, Shell& shell,
    std::unique_ptr<SecretStore> secrets = nullptr);

// Both steps.
[[nodiscard]] Result<std::unique_ptr<AppState>> setup(
    const std::filesystem::path& data_dir, ServiceUrl service_url, Shell& shell,
    std::unique_ptr<SecretStore> secrets = nullptr, std::string_view system_locale = {});

}  // namespace lanjian
