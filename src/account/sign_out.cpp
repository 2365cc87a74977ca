#include "account/sign_out.h"

#include <vector>

#include "account/sign_in.h"
#include "base/sqlite.h"
#include "base/uuid.h"

namespace lanjian {
namespace {

constexpr const char* kDeleteOwner = "DELETE FROM entries WHERE owner=?";
constexpr const char* kInsertMoved =
    "INSERT INTO entries(owner,id,data,operation_id,base_revision) VALUES(?,?,?,?,0)";
constexpr const char* kDeleteGuest = "DELETE FROM entries WHERE owner='guest'";

}  // namespace

Result<void> clear_owner(Store& store, std::string_view owner) {
  TRY_ASSIGN(Statement statement, Statement::prepare(store.connection(), kDeleteOwner));
  statement.bind(1, owner);
  return statement.run();
}

Result<void> forget_account(Store& store, bool clear) {
  TRY_ASSIGN(const std::string owner, store.owner());
  if (clear) TRY(clear_owner(store, owner));
  TRY(store.set(kSessionKey, ""));
  TRY(store.set(kUserKey, "null"));
  TRY(store.set(kOwnerKey, kGuest));
  return clear_pending_sign_in(store);
}

Result<std::int64_t> merge_guest(Store& store, std::string_view owner) {
  if (owner == kGuest) return fail(kSignInFirst);
  TRY_ASSIGN(const std::vector<Entry> guest, store.load_entries(kGuest, false));
  // Rolled back on every early return: no row moves unless all of them do.
  TRY_ASSIGN(Transaction transaction, Transaction::begin(store.connection()));
  TRY_ASSIGN(Statement insert, Statement::prepare(store.connection(), kInsertMoved));
  for (const Entry& entry : guest) {
    Prompt copy = entry.prompt;
    copy.id = new_uuid();
    copy.conflict_of.reset();
    copy.revision = 0;
    insert.reset();
    insert.bind(1, owner).bind(2, copy.id).bind(3, prompt_text(copy)).bind(4, new_uuid());
    TRY(insert.run());
  }
  TRY(execute(store.connection(), kDeleteGuest));
  TRY(transaction.commit());
  return static_cast<std::int64_t>(guest.size());
}

}  // namespace lanjian
