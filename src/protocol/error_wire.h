#pragma once

// The service's refusal: {"error": text for a person}, in the language the request asked
// for. The application shows the text as the service wrote it.

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

namespace lanjian::protocol {

[[nodiscard]] std::string error_body(std::string_view text);

// The text of a refusal's answer; nothing when the answer is no object with a text `error`.
[[nodiscard]] std::optional<std::string_view> read_error(simdjson::dom::element answer);

}  // namespace lanjian::protocol
