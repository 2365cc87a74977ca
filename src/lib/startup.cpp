#include "lib/startup.h"

#include <cstdlib>

#include "bundle_config.h"

namespace lanjian {
namespace {

constexpr const char* kNoHome = "无法确定应用数据目录：HOME 未设置";

}  // namespace

Result<std::filesystem::path> default_data_dir() {
  const std::filesystem::path identifier(bundle::kIdentifier);
  // secure_getenv: a privileged process takes no path from its environment. Like getenv it is
  // safe while no thread changes the environment, and nothing in this program does.
  if (const char* data_home = secure_getenv("XDG_DATA_HOME")) {
    const std::filesystem::path base(data_home);
    if (base.is_absolute()) return base / identifier;
  }
  const char* home = secure_getenv("HOME");
  if (!home || *home == '\0') return fail(kNoHome);
  return std::filesystem::path(home) / ".local" / "share" / identifier;
}

std::optional<std::string> interface_locale_for(std::string_view system_locale) {
  const std::string_view language = system_locale.substr(0, system_locale.find_first_of("_.@"));
  if (language.empty() || language == "C" || language == "POSIX") return std::nullopt;
  return language == "zh" ? "zh" : "en";
}

Result<std::unique_ptr<AppState>> setup(const std::filesystem::path& data_dir,
                                        std::string service_url, Shell& shell,
                                        std::unique_ptr<SecretStore> secrets,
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
  TRY_ASSIGN(const Settings settings, store.settings());
  TRY_ASSIGN(std::unique_ptr<HttpClient> client, HttpClient::create());
  auto state = std::make_unique<AppState>(std::move(client), std::move(store),
                                          std::move(service_url), std::move(secrets));
  state->tray = settings.tray;
  TRY(shell.set_tray_visible(settings.tray));
  shell.follow_settings(settings);
  return state;
}

}  // namespace lanjian
