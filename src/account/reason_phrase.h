#pragma once

#include <string_view>

namespace lanjian {

// The standard reason phrase of an HTTP status code ("Service Unavailable" for 503); empty
// for a code without one.
[[nodiscard]] std::string_view reason_phrase(long status);

}  // namespace lanjian
