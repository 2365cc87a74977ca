#include "lib/vault.h"

#include <exception>
#include <vector>

#include "lib/actions.h"
#include "lib/app_state.h"
#include "lib/snapshot.h"
#include "lib/windows.h"

namespace lanjian {
namespace {

const ActionRow* find_action(std::string_view name) {
  static const std::vector<ActionRow> table = [] {
    std::vector<ActionRow> joined;
    for (const std::span<const ActionRow> area :
         {snapshot_actions(), entry_actions(), history_actions(), settings_actions(),
          window_actions(), backup_actions(), import_actions(), account_actions(),
          usage_actions()}) {
      joined.insert(joined.end(), area.begin(), area.end());
    }
    return joined;
  }();
  for (const ActionRow& row : table) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

Result<std::string> dispatch(App& app, std::string_view action, std::string_view payload,
                             const Caller& caller) {
  const ActionRow* row = find_action(action);
  if (row) {
    if (const auto* alone = std::get_if<CallHandler>(&row->run)) {
      return (*alone)({app, payload, caller});
    }
  }
  // The store and the owner come before the name is examined, so that a broken store
  // answers every name alike.
  TRY_ASSIGN(StoreLock lock, locked(app.state));
  TRY_ASSIGN(std::string owner, lock->owner());
  if (!row) return fail(ErrorCode::unknown_action);
  StoreCall call(app, payload, caller, std::move(lock), std::move(owner));
  return std::get<StoreHandler>(row->run)(call);
}

}  // namespace

Result<std::string> answer_snapshot(StoreCall& call) {
  return snapshot(call.release().state, call.caller);
}

Result<std::string> announce_and_snapshot(StoreCall& call) {
  App& app = call.release();
  notify(app, call.caller.window);
  return snapshot(app.state, call.caller);
}

Result<std::string> entries_changed(StoreCall& call, std::optional<std::string_view> saved_id) {
  App& app = call.release();
  TRY(set_status(app.state, kStatusAwaitingSync));
  notify(app, call.caller.window);
  return snapshot(app.state, call.caller, saved_id);
}

Lane vault_lane(std::string_view action) {
  const ActionRow* row = find_action(action);
  return row ? row->lane : Lane::store;
}

Result<std::string> vault(App& app, std::string_view action,
                          std::optional<std::string_view> payload, const Caller& caller) {
  // The one place an unexpected failure becomes a message, so the page's call always gets
  // an answer. A guarded mutex that the failure unwound through is marked broken on the way.
  try {
    return dispatch(app, action, payload.value_or("{}"), caller);
  } catch (const std::exception& failure) {
    return fail_text(failure.what());
  }
}

}  // namespace lanjian
