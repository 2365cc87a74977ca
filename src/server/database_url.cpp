/*
 * Adds a percent-encoded password parameter to a PostgreSQL URL, and reads that password from the
 * first line of a file.
 */
#include "server/database_url.h"

#include <cerrno>
#include <fstream>

#include "base/file_system.h"

namespace lanjian::server {

std::string url_with_password(std::string_view url, std::string_view password) {
  std::string out(url);
  // A URL that already has a query gets the parameter appended with '&'.
  out += url.find('?') == std::string_view::npos ? '?' : '&';
  out += "password=";
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (const char c : password) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~';
    if (unreserved) {
      out += c;
    } else {
      // Every other byte becomes %XX in upper-case hex. For example, a space becomes %20, and each
      // byte of a multi-byte character is encoded on its own.
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

Result<std::string> read_password_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return file_failure(errno, file);
  std::string password;
  std::getline(in, password);
  if (in.bad()) return file_failure(errno, file);
  // Drops the carriage return that a file with Windows line ends leaves on the line.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    return fail_text("--database-password-file: " + file.string() + " holds no password");
  }
  return password;
}

}  // namespace lanjian::server
