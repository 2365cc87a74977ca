/*
 * Turns a data directory into a running core in two steps. open_library opens the store and, at a
 * first start with a usable system locale, stores initial settings in that language before reading
 * the settings back. setup then builds the state from that store and those settings and has a
 * backup warning change notify the windows. It then applies the tray and shell settings. Each step
 * stops at the first error the Result macros pass up.
 */
#include "lib/startup.h"

#include "base/user_folders.h"
#include "bundle_config.h"
#include "lib/app.h"
#include "lib/windows.h"

namespace lanjian {

Result<std::filesystem::path> default_data_dir() {
  const auto base = user_folder("XDG_DATA_HOME", ".local/share");
  if (!base) return fail(ErrorCode::no_home);
  return *base / bundle::kIdentifier;
}

std::optional<std::string> interface_locale_for(std::string_view system_locale) {
  // Only the language part counts: "C.UTF-8" and "POSIX" are no Chinese.
  const std::string_view language = system_locale.substr(0, system_locale.find_first_of("_.@"));
  // For example, "zh_CN.UTF-8" cuts at the underscore to "zh" and "C.UTF-8" cuts at the dot to
  // "C", which gives "en"; an empty locale, or one that starts with a separator, gives nothing.
  if (language.empty()) return std::nullopt;
  return language == "zh" ? "zh" : "en";
}

Result<OpenedLibrary> open_library(const std::filesystem::path& data_dir,
                                   std::string_view system_locale) {
  TRY_ASSIGN(Store store, Store::open(data_dir));
  if (const auto locale = interface_locale_for(system_locale)) {
    TRY_ASSIGN(const bool chosen, store.has_settings());
    // Settings are written only when none are stored yet, so an earlier choice stays.
    if (!chosen) {
      Settings first;
      first.locale = *locale;
      TRY(store.change_settings(first));
    }
  }
  TRY_ASSIGN(Settings settings, store.settings());
  return OpenedLibrary{std::move(store), std::move(settings)};
}

Result<std::unique_ptr<AppState>> setup(const std::filesystem::path& data_dir,
                                        ServiceUrl service_url, Shell& shell,
                                        std::unique_ptr<SecretStore> secrets,
                                        std::string_view system_locale) {
  TRY_ASSIGN(OpenedLibrary library, open_library(data_dir, system_locale));
  return setup(std::move(library), std::move(service_url), shell, std::move(secrets));
}

Result<std::unique_ptr<AppState>> setup(OpenedLibrary library, ServiceUrl service_url, Shell& shell,
                                        std::unique_ptr<SecretStore> secrets) {
  // A copy is kept because the settings are used again after the store moves into the state.
  const Settings settings = library.settings;
  auto state = std::make_unique<AppState>(HttpClient::create(), std::move(library.store),
                                          std::move(service_url), std::move(secrets));
  keep_settings(*state, settings);
  // A backup written after the answer tells the windows when its failure appears or goes,
  // rather than waiting for their next change to show it.
  state->auto_backup.on_warning_changed([&shell, &changed = *state] {
    App app{shell, changed};
    notify(app, {});
  });
  // A refused tray ends the setup; the state just created is dropped along with the error.
  TRY(shell.set_tray_visible(settings.tray));
  shell.follow_settings(settings);
  return state;
}

}  // namespace lanjian
