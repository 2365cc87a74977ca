#pragma once

// The vault command's table: each area of the application contributes the rows of its
// actions through one function below, and the dispatcher joins them into one table.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/caller.h"
#include "lib/tasks.h"

namespace lanjian {

inline constexpr std::string_view kOk = R"({"ok":true})";

// An action that takes whatever locks it needs itself (a sync waits for `sync_lock`
// before the store; a dialog must never be open while the store is held).
struct Call {
  App& app;
  std::string_view payload;  // JSON text; "{}" when the page sent none
  Caller caller;
};

// An action that runs with the store held and the owner read. The shell is reachable only
// through `release()`: the main thread may be waiting for work of a worker holding the
// store, so a shell call with the store held could wait for ever.
class StoreCall {
 public:
  StoreCall(App& app, std::string_view payload, Caller caller, StoreLock lock, std::string owner)
      : payload(payload),
        caller(caller),
        owner(std::move(owner)),
        app_(app),
        lock_(std::move(lock)) {}

  const std::string_view payload;
  const Caller caller;
  const std::string owner;

  // Only while the store is held.
  [[nodiscard]] Store& store() { return **lock_; }
  // Ends the store work (releasing the store, if still held) and hands back the application
  // for what follows: shell calls, and anything that takes the store again by itself.
  App& release() {
    lock_.reset();
    return app_;
  }

 private:
  App& app_;
  std::optional<StoreLock> lock_;
};

using CallHandler = Result<std::string> (*)(const Call& call);
using StoreHandler = Result<std::string> (*)(StoreCall& call);

struct ActionRow {
  std::string_view name;
  std::variant<CallHandler, StoreHandler> run;
  // Where its task waits for a worker: an action that may wait for the user or the
  // network has a lane of its own.
  Lane lane = Lane::store;
};

// The endings of the actions that answer with a snapshot; each releases the store first.
// Nothing beyond the snapshot:
[[nodiscard]] Result<std::string> answer_snapshot(StoreCall& call);
// The other window must see the change:
[[nodiscard]] Result<std::string> announce_and_snapshot(StoreCall& call);
// Entries changed: they wait for the next sync, and the other window must see them.
// `saved_id`, when given, is named in the answer (the prompt a save stored).
[[nodiscard]] Result<std::string> entries_changed(StoreCall& call,
                                                  std::optional<std::string_view> saved_id = {});

// The rows of each area.
[[nodiscard]] std::span<const ActionRow> snapshot_actions();
[[nodiscard]] std::span<const ActionRow> entry_actions();
[[nodiscard]] std::span<const ActionRow> history_actions();
[[nodiscard]] std::span<const ActionRow> settings_actions();
[[nodiscard]] std::span<const ActionRow> window_actions();
[[nodiscard]] std::span<const ActionRow> backup_actions();
[[nodiscard]] std::span<const ActionRow> import_actions();
[[nodiscard]] std::span<const ActionRow> account_actions();
[[nodiscard]] std::span<const ActionRow> usage_actions();

}  // namespace lanjian
