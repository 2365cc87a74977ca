#include "store/meta_keys.h"
#include "store/store.h"

namespace lanjian {
namespace {

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (const std::string_view candidate : allowed) {
    if (value == candidate) return true;
  }
  return false;
}

}  // namespace

Result<Settings> Store::settings() {
  TRY_ASSIGN(const std::optional<std::string> stored, meta(kSettingsKey));
  if (!stored) return Settings{};
  // A stored text that is not a whole record gives the defaults as one record; the text
  // stays as it is until the next change replaces it.
  Result<Settings> read = read_settings_text(parser(), *stored);
  if (!read) return Settings{};
  return std::move(read).value();
}

Result<bool> Store::has_settings() {
  TRY_ASSIGN(const std::optional<std::string> stored, meta(kSettingsKey));
  return stored.has_value();
}

Result<void> Store::change_settings(const Settings& settings) {
  if (!is_one_of(settings.update_mode, {"notify", "manual", "download"}) ||
      !is_one_of(settings.theme, {"light", "system", "dark"}) ||
      !is_one_of(settings.locale, {"zh", "en"}) ||
      !is_one_of(settings.after_pick, {"paste", "copy"})) {
    return fail(ErrorCode::invalid_settings);
  }
  return set_meta(kSettingsKey, settings_text(settings));
}

Result<void> Store::change_backup_dir(std::string_view folder) {
  TRY_ASSIGN(Settings current, settings());
  current.backup_dir = std::string(folder);
  return set_meta(kSettingsKey, settings_text(current));
}

}  // namespace lanjian
