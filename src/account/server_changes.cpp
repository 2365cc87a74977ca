#include "account/server_changes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lanjian {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

constexpr const char* kBadAcknowledgement = "无效同步确认";
constexpr const char* kBadOperation = "无效同步操作";

// The member when present and an object.
std::optional<element> object_member(element value, std::string_view name) {
  element member;
  if (value[name].get(member) || member.type() != element_type::OBJECT) return std::nullopt;
  return member;
}

// The member when it is an integer of the signed 64-bit range.
std::optional<std::int64_t> integer_member(element value, std::string_view name) {
  element member;
  if (value[name].get(member) || member.type() != element_type::INT64) return std::nullopt;
  return member.get_int64().value_unsafe();
}

// The revision the service gave a change that has since been edited again.
std::optional<std::int64_t> accepted_revision(element acknowledgement) {
  bool accepted = false;
  if (acknowledgement["accepted"].get_bool().get(accepted) || !accepted) return std::nullopt;
  if (auto revision = integer_member(acknowledgement, "accepted_revision")) return revision;
  if (auto prompt = object_member(acknowledgement, "prompt")) {
    return integer_member(*prompt, "revision");
  }
  return std::nullopt;
}

}  // namespace

Result<Merged> merge_remote(Store& store, std::string_view owner, const Prompt& received) {
  if (!within_limits(received, TagCheck::length_only, Tombstones::allowed)) {
    return Merged::beyond_limits;
  }
  TRY_ASSIGN(const std::optional<Entry> local, store.entry(owner, received.id));
  const bool keep_local =
      local && (local->operation_id || local->prompt.revision > received.revision);
  if (!keep_local) TRY(store.put(owner, received, std::nullopt, received.revision));
  return Merged::stored_or_kept_local;
}

Result<void> apply_acknowledgement(Store& store, std::string_view owner, element acknowledgement) {
  std::string_view id;
  if (acknowledgement.type() != element_type::OBJECT ||
      acknowledgement["id"].get_string().get(id)) {
    return fail(kBadAcknowledgement);
  }
  std::string_view operation;
  if (acknowledgement["operation_id"].get_string().get(operation)) return fail(kBadOperation);

  TRY_ASSIGN(const std::optional<Entry> local, store.entry(owner, id));
  if (local && local->operation_id == operation) {
    if (const auto answer = object_member(acknowledgement, "prompt")) {
      TRY_ASSIGN(const Prompt prompt, read_prompt(*answer));
      TRY(store.put(owner, prompt, std::nullopt, prompt.revision));
    } else {
      TRY(store.remove_entry(owner, id));
    }
  } else if (local) {
    if (const auto revision = accepted_revision(acknowledgement)) {
      TRY(store.put(owner, local->prompt, local->operation_id, *revision));
    }
  }

  if (const auto conflict = object_member(acknowledgement, "conflict")) {
    TRY_ASSIGN(const Prompt copy, read_prompt(*conflict));
    TRY(merge_remote(store, owner, copy));
  }
  return {};
}

}  // namespace lanjian
