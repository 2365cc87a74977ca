/*
 * Two actions on a prompt's past versions: one lists them for the page, and the other brings a
 * chosen version back as the current prompt. Both read the id from the payload with the store's
 * parser and answer with what changed or the list.
 */
#include <string>

#include "base/json_value.h"
#include "base/json_writer.h"
#include "lib/actions.h"

namespace lanjian {
namespace {

Result<std::string> history(StoreCall& call) {
  TRY_ASSIGN(const simdjson::dom::element payload, parse_json(call.store().parser(), call.payload));
  TRY_ASSIGN(const std::string id, string_member(payload, "id", ErrorCode::missing_id));
  // The entry is looked up first, so an unknown id fails as no_entry before the history is asked
  // for.
  TRY_ASSIGN(const std::optional<Entry> current, call.store().entry(call.owner, id));
  if (!current) return fail(ErrorCode::no_entry);
  TRY_ASSIGN(const std::vector<PromptVersion> versions, call.store().history(call.owner, id));
  std::string answer;
  JsonWriter writer(answer);
  writer.begin_array();
  // Each version becomes one object with its time, title, body and tags, in the order the store
  // returns them.
  for (const PromptVersion& version : versions) {
    writer.begin_object();
    writer.key("at");
    writer.string(version.at);
    writer.key("title");
    writer.string(version.prompt.title);
    writer.key("body");
    writer.string(version.prompt.body);
    writer.key("tags");
    writer.begin_array();
    for (const std::string& tag : version.prompt.tags) writer.string(tag);
    writer.end_array();
    writer.end_object();
  }
  writer.end_array();
  return answer;
}

Result<std::string> restore_version(StoreCall& call) {
  TRY_ASSIGN(const simdjson::dom::element payload, parse_json(call.store().parser(), call.payload));
  TRY_ASSIGN(const std::string id, string_member(payload, "id", ErrorCode::missing_id));
  TRY_ASSIGN(const std::string at, string_member(payload, "at", ErrorCode::missing_version_time));
  TRY_ASSIGN(const Prompt saved, call.store().restore_version(call.owner, id, at));
  // The id of the restored prompt goes with the change, so the page can show that prompt directly.
  return entries_changed(call, saved.id);
}

}  // namespace

std::span<const ActionRow> history_actions() {
  static constexpr ActionRow rows[] = {
      {"history", StoreHandler{history}},
      {"restore-version", StoreHandler{restore_version}},
  };
  return rows;
}

}  // namespace lanjian
