/*
 * Does the store work of leaving an account and of moving the guest's prompts into a signed-in
 * one. Each function stops at the first store call that fails and returns that failure.
 */
#include "account/sign_out.h"

#include <vector>

#include "store/meta_keys.h"

namespace lanjian {

Result<void> forget_account(Store& store, AccountRows rows) {
  TRY_ASSIGN(const std::string owner, store.owner());
  // The owner is read before the meta reset, so the rows cleared are those of the account being
  // left, not the guest's.
  if (rows == AccountRows::clear) TRY(store.clear_owner(owner));
  // One transaction, like the sign-in, and the pending sign-in goes with it.
  TRY(store.set_meta_many({{kSessionKey, ""},
                           {kUserKey, "null"},
                           {kOwnerKey, kGuest},
                           {kLoginStateKey, ""},
                           {kLoginStartKey, ""}}));
  return store.forget_session_in_update_copy();
}

Result<std::int64_t> merge_guest(Store& store, std::string_view owner) {
  if (owner == kGuest) return fail(ErrorCode::sign_in_first);
  TRY_ASSIGN(const std::vector<Entry> guest, store.load_entries(kGuest));
  std::vector<Prompt> moved;
  moved.reserve(guest.size());
  for (const Entry& entry : guest) {
    moved.push_back(entry.prompt);
    // Each moved prompt arrives with no conflict link, as a plain new prompt.
    moved.back().conflict_of.reset();
  }
  TRY(store.add_as_new(owner, std::move(moved), kGuest));
  return static_cast<std::int64_t>(guest.size());
}

}  // namespace lanjian
