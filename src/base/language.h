#pragma once

// The two languages a person reads the system in. The application's setting "locale" names
// one; a request to the service names one in Accept-Language.

#include <string_view>

namespace lanjian {

enum class Language { zh, en };

// The language of Accept-Language's highest-weighted "zh…" or "en…" range; Chinese when it
// names neither (or is missing).
[[nodiscard]] Language preferred_language(std::string_view accept_language);

// The setting "locale": "en" is English, anything else Chinese.
[[nodiscard]] Language language_of_locale(std::string_view locale);

// The Accept-Language value that asks for `language` first.
[[nodiscard]] std::string_view accept_language(Language language);

}  // namespace lanjian
