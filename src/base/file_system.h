#pragma once

// File-system calls the store needs, with the operating system's message as the error text.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace lanjian {

// The operating system's text for `error_number`, naming the path it concerns.
[[nodiscard]] std::string system_error_text(int error_number, const std::filesystem::path& path);
[[nodiscard]] std::string error_code_text(const std::error_code& code,
                                          const std::filesystem::path& path);

// Copies `from` over `to` byte for byte.
[[nodiscard]] Result<void> copy_file_replacing(const std::filesystem::path& from,
                                               const std::filesystem::path& to);

}  // namespace lanjian
