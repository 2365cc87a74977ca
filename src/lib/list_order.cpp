/*
 * Keeps the list order as a meta entry of the store: reading checks the stored name against
 * kListOrders, and changing rejects an unknown name before anything is written.
 */
#include "lib/list_order.h"

#include <algorithm>
#include <array>
#include <optional>

#include "store/meta_keys.h"

namespace lanjian {
namespace {

constexpr std::array<std::string_view, 4> kListOrders = {"used", "edited", "title", "created"};

}  // namespace

bool is_list_order(std::string_view order) {
  return std::find(kListOrders.begin(), kListOrders.end(), order) != kListOrders.end();
}

Result<std::string> list_order(Store& store) {
  TRY_ASSIGN(const std::optional<std::string> stored, store.meta(kListOrderKey));
  // An unknown stored name, such as one written by another build, reads as the default instead of
  // failing.
  if (stored && is_list_order(*stored)) return *stored;
  return std::string(kDefaultListOrder);
}

Result<void> change_list_order(Store& store, std::string_view order) {
  if (!is_list_order(order)) return fail(ErrorCode::invalid_settings);
  return store.set_meta(kListOrderKey, order);
}

}  // namespace lanjian
