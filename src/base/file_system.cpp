#include "base/file_system.h"

#include <cstring>

namespace lanjian {

std::string system_error_text(int error_number, const std::filesystem::path& path) {
  // strerror_r: strerror may share one buffer between threads, and workers report file errors.
  // The GNU form returns the text, in `buffer` or in a static table.
  char buffer[256];
  return std::string(strerror_r(error_number, buffer, sizeof buffer)) + ": " + path.string();
}

std::string error_code_text(const std::error_code& code, const std::filesystem::path& path) {
  return code.message() + ": " + path.string();
}

Result<void> copy_file_replacing(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return fail(error_code_text(ec, to));
  return {};
}

}  // namespace lanjian
