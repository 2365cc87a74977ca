#include "lib/startup.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "base/user_folders.h"
#include "bundle_config.h"
#include "lib/app.h"
#include "lib/windows.h"

namespace lanjian {
namespace {

constexpr const char* kServiceUrlVariable = "LANJIAN_SERVICE_URL";
constexpr const char* kServiceUrlFile = "service_url";

// Without trailing white space or "/": paths are appended to the base URL.
std::string cleaned_url(std::string url) {
  while (!url.empty() &&
         (url.back() == '/' || url.back() == ' ' || url.back() == '\t' || url.back() == '\r')) {
    url.pop_back();
  }
  return url;
}

std::optional<std::filesystem::path> config_dir() {
  const auto base = user_folder("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base / bundle::kIdentifier;
}

}  // namespace

Result<std::filesystem::path> default_data_dir() {
  const auto base = user_folder("XDG_DATA_HOME", ".local/share");
  if (!base) return fail(ErrorCode::no_home);
  return *base / bundle::kIdentifier;
}

Result<std::string> start_service_url() {
  if (const char* url = secure_getenv(kServiceUrlVariable); url && *url != '\0') {
    return cleaned_url(url);
  }
  if (const auto dir = config_dir()) {
    const std::filesystem::path file = *dir / kServiceUrlFile;
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
      std::ifstream in(file);
      if (!std::filesystem::is_regular_file(file, error) || !in) {
        return fail(ErrorCode::service_url_unreadable, file.string());
      }
      std::string line;
      std::getline(in, line);
      if (std::string url = cleaned_url(line); !url.empty()) return url;
    }
  }
  return std::string(bundle::kServiceUrl);
}

std::optional<std::string> interface_locale_for(std::string_view system_locale) {
  const std::string_view language = system_locale.substr(0, system_locale.find_first_of("_.@"));
  if (language.empty() || language == "C" || language == "POSIX") return std::nullopt;
  return language == "zh" ? "zh" : "en";
}

Result<OpenedLibrary> open_library(const std::filesystem::path& data_dir,
                                   std::string_view system_locale) {
  TRY_ASSIGN(Store store, Store::open(data_dir));
  if (const auto locale = interface_locale_for(system_locale)) {
    TRY_ASSIGN(const bool chosen, store.has_settings());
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
                                        std::string service_url, Shell& shell,
                                        std::unique_ptr<SecretStore> secrets,
                                        std::string_view system_locale) {
  TRY_ASSIGN(OpenedLibrary library, open_library(data_dir, system_locale));
  return setup(std::move(library), std::move(service_url), shell, std::move(secrets));
}

Result<std::unique_ptr<AppState>> setup(OpenedLibrary library, std::string service_url,
                                        Shell& shell, std::unique_ptr<SecretStore> secrets) {
  const Settings settings = library.settings;
  TRY_ASSIGN(std::unique_ptr<HttpClient> client, HttpClient::create());
  auto state = std::make_unique<AppState>(std::move(client), std::move(library.store),
                                          std::move(service_url), std::move(secrets));
  keep_settings(*state, settings);
  // A backup written after the answer tells the windows when its failure appears or goes,
  // rather than waiting for their next change to show it.
  state->auto_backup.on_warning_changed([&shell, &changed = *state] {
    App app{shell, changed};
    notify(app, {});
  });
  TRY(shell.set_tray_visible(settings.tray));
  shell.follow_settings(settings);
  return state;
}

}  // namespace lanjian
