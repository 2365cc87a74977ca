#pragma once

#include <string>

namespace lanjian {

// A random version-4 UUID, lowercase 8-4-4-4-12, from the operating system's entropy source.
[[nodiscard]] std::string new_uuid();

}  // namespace lanjian
