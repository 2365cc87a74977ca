/*
 * Looks up a built-in page file by its exact name, giving null when no file has it.
 */
#include "server/web_assets.h"

#include <algorithm>

namespace lanjian::server {

const WebAsset* find_web_asset(std::string_view name) {
  const auto assets = web_assets();
  const auto found = std::ranges::find(assets, name, &WebAsset::name);
  return found == assets.end() ? nullptr : &*found;
}

}  // namespace lanjian::server
