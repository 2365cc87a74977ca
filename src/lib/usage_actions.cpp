// The actions on what this device alone records about prompts: a copy (`touch`), a pin
// (`pin`) and the list's order (`order`). None of them changes an entry, so none leaves
// anything waiting for sync; the other window is told, because its order follows.

#include <optional>
#include <string>

#include "base/json_value.h"
#include "base/json_writer.h"
#include "lib/actions.h"
#include "lib/list_order.h"

namespace lanjian {
namespace {

// The payload's "id", copied out of the parser that the store's next read reuses, for an
// entry of the owner that is not a tombstone.
Result<std::string> existing_id(StoreCall& call, simdjson::dom::element payload) {
  TRY_ASSIGN(std::string id, string_member(payload, "id", ErrorCode::missing_id));
  TRY_ASSIGN(const std::optional<Entry> entry, call.store().entry(call.owner, id));
  if (!entry) return fail(ErrorCode::no_entry);
  if (entry->prompt.purged_at) return fail(ErrorCode::purged);
  return id;
}

// "values", when present, is an object of texts; its compact form with sorted keys.
Result<std::optional<std::string>> fill_values(simdjson::dom::element payload) {
  simdjson::dom::element values;
  if (payload["values"].get(values) != simdjson::SUCCESS) return std::optional<std::string>();
  simdjson::dom::object object;
  if (values.get_object().get(object) != simdjson::SUCCESS) return fail(ErrorCode::invalid_values);
  for (auto field : object) {
    if (!field.value.is_string()) return fail(ErrorCode::invalid_values);
  }
  std::string text;
  JsonWriter writer(text);
  write_json_value(writer, values);
  return std::optional<std::string>(std::move(text));
}

Result<std::string> touch(StoreCall& call) {
  Store& store = call.store();
  TRY_ASSIGN(const simdjson::dom::element payload, parse_json(store.parser(), call.payload));
  // Read before the entry lookup, which reuses the parser.
  TRY_ASSIGN(const std::optional<std::string> values, fill_values(payload));
  TRY_ASSIGN(const std::string id, existing_id(call, payload));
  TRY(store.record_use(call.owner, id, values));
  return announce_and_snapshot(call);
}

Result<std::string> pin(StoreCall& call) {
  Store& store = call.store();
  TRY_ASSIGN(const simdjson::dom::element payload, parse_json(store.parser(), call.payload));
  bool pinned = false;
  if (payload["pinned"].get_bool().get(pinned) != simdjson::SUCCESS)
    return fail(ErrorCode::missing_pinned);
  TRY_ASSIGN(const std::string id, existing_id(call, payload));
  TRY(store.set_pinned(call.owner, id, pinned));
  return announce_and_snapshot(call);
}

Result<std::string> order(StoreCall& call) {
  Store& store = call.store();
  TRY_ASSIGN(const simdjson::dom::element payload, parse_json(store.parser(), call.payload));
  std::string_view name;
  if (payload["order"].get_string().get(name) != simdjson::SUCCESS)
    return fail(ErrorCode::missing_order);
  TRY(change_list_order(store, std::string(name)));
  return announce_and_snapshot(call);
}

}  // namespace

std::span<const ActionRow> usage_actions() {
  static constexpr ActionRow rows[] = {
      {"touch", StoreHandler{touch}},
      {"pin", StoreHandler{pin}},
      {"order", StoreHandler{order}},
  };
  return rows;
}

}  // namespace lanjian
