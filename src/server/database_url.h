#pragma once

// The PostgreSQL connection URL with its password from a file of its own
// (--database-password-file), so the password need not stand in a readable options file or on
// the command line: a systemd credential (LoadCredential=) or a file only the service reads.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lanjian::server {

// URL with the password added as its `password` parameter, percent-encoded.
[[nodiscard]] std::string url_with_password(std::string_view url, std::string_view password);

// The password in FILE: its first line, which must not be empty.
[[nodiscard]] Result<std::string> read_password_file(const std::filesystem::path& file);

}  // namespace lanjian::server
