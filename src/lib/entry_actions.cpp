#include <string>

#include "base/json_value.h"
#include "lib/actions.h"

namespace lanjian {
namespace {

Result<std::string> save_entry(StoreCall& call) {
  TRY_ASSIGN(Prompt prompt, read_prompt_text(call.store().parser(), call.payload));
  TRY_ASSIGN(Prompt saved, call.store().save(call.owner, std::move(prompt)));
  // Named in the answer, so the page opens the prompt it saved without comparing lists.
  return entries_changed(call, saved.id);
}

// Delete, purge, restore and resolve: the trash is expired first, so an entry that has
// just reached thirty days in the trash is already a tombstone when the action looks at it.
Result<std::string> change_entry(StoreCall& call, EntryAction what) {
  Store& store = call.store();
  TRY(store.expire(call.owner));
  TRY_ASSIGN(const simdjson::dom::element payload, parse_json(store.parser(), call.payload));
  TRY_ASSIGN(const std::string id, string_member(payload, "id", ErrorCode::missing_id));
  TRY(store.action(call.owner, id, what));
  return entries_changed(call);
}

}  // namespace

std::span<const ActionRow> entry_actions() {
  static constexpr ActionRow rows[] = {
      {"save", StoreHandler{save_entry}},
      {"delete",
       StoreHandler{[](StoreCall& call) { return change_entry(call, EntryAction::trash); }}},
      {"purge",
       StoreHandler{[](StoreCall& call) { return change_entry(call, EntryAction::purge); }}},
      {"restore",
       StoreHandler{[](StoreCall& call) { return change_entry(call, EntryAction::restore); }}},
      {"resolve",
       StoreHandler{[](StoreCall& call) { return change_entry(call, EntryAction::resolve); }}},
  };
  return rows;
}

}  // namespace lanjian
