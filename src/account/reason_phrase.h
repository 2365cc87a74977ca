#pragma once

#include <string>
#include <string_view>

namespace lanjian {

// The standard reason phrase of an HTTP status code ("Service Unavailable" for 503); empty
// for a code without one.
[[nodiscard]] std::string_view reason_phrase(long status);

// The code with its phrase when it has one: "503 Service Unavailable", "599".
[[nodiscard]] std::string status_line(long status);

}  // namespace lanjian
