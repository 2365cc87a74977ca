/*
 * Registers the `snapshot` action, which answers with the library's current snapshot.
 */
#include "lib/actions.h"

namespace lanjian {

std::span<const ActionRow> snapshot_actions() {
  static constexpr ActionRow rows[] = {
      {"snapshot", StoreHandler{answer_snapshot}},
  };
  return rows;
}

}  // namespace lanjian
