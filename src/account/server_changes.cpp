/*
 * Applies the service's answers to the owner's rows in the Store. merge_remote takes one received
 * prompt. apply_acknowledgement settles the acknowledged row, then hands any conflicting prompt to
 * merge_remote.
 */
#include "account/server_changes.h"

#include "protocol/sync_wire.h"

namespace lanjian {
using simdjson::dom::element;

Result<Merged> merge_remote(Store& store, std::string_view owner, const Prompt& received) {
  if (!within_limits(received, TagCheck::length_only, Tombstones::allowed)) {
    return Merged::beyond_limits;
  }
  TRY_ASSIGN(const std::optional<Entry> local, store.entry(owner, received.id));
  // A received revision 5 over a local 5 is stored. A local 6 is kept, as is any row with a
  // pending operation id.
  const bool keep_local =
      local && (local->operation_id || local->prompt.revision > received.revision);
  if (!keep_local) TRY(store.put(owner, received, std::nullopt, received.revision));
  return Merged::stored_or_kept_local;
}

Result<void> apply_acknowledgement(Store& store, std::string_view owner, element value) {
  TRY_ASSIGN(const protocol::Acknowledgement acknowledgement,
             protocol::read_acknowledgement(value));
  TRY_ASSIGN(const std::optional<Entry> local, store.entry(owner, acknowledgement.id));
  if (local && local->operation_id == acknowledgement.operation_id) {
    if (acknowledgement.prompt) {
      TRY(store.put(owner, *acknowledgement.prompt, std::nullopt,
                    acknowledgement.prompt->revision));
    } else {
      TRY(store.remove_entry(owner, acknowledgement.id));
    }
  } else if (local && acknowledgement.accepted_revision) {
    TRY(store.put(owner, local->prompt, local->operation_id, *acknowledgement.accepted_revision));
  }
  // The row is already updated by the time an unreadable conflict is returned as the failure.
  if (acknowledgement.unreadable_conflict) return *acknowledgement.unreadable_conflict;
  if (!acknowledgement.conflict) return {};
  TRY(merge_remote(store, owner, *acknowledgement.conflict));
  return {};
}

}  // namespace lanjian
