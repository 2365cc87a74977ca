#pragma once

// The library page's files, built into the binary (the build writes their table from web/ and
// the desktop page's shared scripts): nothing is read from disk, so no request names a file.

#include <span>
#include <string_view>

namespace lanjian::server {

struct WebAsset {
  std::string_view name;
  std::string_view content_type;
  std::string_view etag;  // strong: a hash of the bytes, quoted
  std::string_view bytes;
};

// Every file, in the order the build found them.
[[nodiscard]] std::span<const WebAsset> web_assets();

// The file called `name`, or nothing.
[[nodiscard]] const WebAsset* find_web_asset(std::string_view name);

}  // namespace lanjian::server
