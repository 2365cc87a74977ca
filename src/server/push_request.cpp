/*
 * Turns a push body into checked Change records, or into the one Message that refuses the whole
 * push. read_push requires a JSON object with protocol 2 and at most kChangesPerPush changes. It
 * then reads each item with read_change and stops at the first refusal, so it never returns a
 * partial list. read_change reads the prompt through read_prompt, then the operation id, base
 * revision and purge mark, and checks them with well_formed before the size limits.
 */
#include "server/push_request.h"

#include "base/json_value.h"

namespace lanjian::server {
namespace {

using simdjson::dom::element;

// Identifiers and timestamps the application makes are far shorter; the bound keeps
// arbitrary text out of keys and columns.
constexpr std::size_t kIdentifierLimit = 128;

bool short_text(const std::string& text) {
  return text.size() <= kIdentifierLimit;
}
bool short_text(const std::optional<std::string>& text) {
  return !text || short_text(*text);
}

bool well_formed(const Change& change) {
  const Prompt& p = change.prompt;
  // Besides bounding every identifier and timestamp, requires the purge mark to agree with
  // purged_at: purged true without purged_at is refused, as is a purged_at on a change not marked
  // purged.
  return !p.id.empty() && short_text(p.id) && !change.operation_id.empty() &&
         short_text(change.operation_id) && short_text(p.created_at) && short_text(p.updated_at) &&
         short_text(p.last_used_at) && short_text(p.deleted_at) && short_text(p.purged_at) &&
         short_text(p.conflict_of) && change.purged == p.purged_at.has_value();
}

std::variant<Change, Message> read_change(element item) {
  Change change;
  auto prompt = read_prompt(item);
  if (!prompt) return Message::bad_change;
  change.prompt = std::move(*prompt);
  std::string_view operation;
  if (item["operation_id"].get_string().get(operation)) return Message::bad_change;
  change.operation_id = std::string(operation);
  if (item["base_revision"].get_int64().get(change.base_revision)) return Message::bad_change;
  if (item["purged"].get_bool().get(change.purged)) return Message::bad_change;
  if (!well_formed(change)) return Message::bad_change;
  if (change.purged) {
    // A tombstone keeps nothing of what the prompt said.
    change.prompt.title.clear();
    change.prompt.body.clear();
    change.prompt.tags.clear();
  } else if (!within_limits(change.prompt, TagCheck::length_only)) {
    // Restored prompts may carry tags the editor would have split, so only lengths count.
    return Message::over_limits;
  }
  return change;
}

}  // namespace

std::variant<std::vector<Change>, Message> read_push(std::string_view body) {
  simdjson::dom::parser parser;
  auto parsed = parse_json(parser, body);
  if (!parsed || !parsed->is_object()) return Message::not_json;
  std::int64_t protocol = 0;
  // A missing or non-integer protocol and any number other than 2 get the same refusal.
  if ((*parsed)["protocol"].get_int64().get(protocol) || protocol != 2) {
    return Message::bad_protocol;
  }
  simdjson::dom::array items;
  if ((*parsed)["changes"].get_array().get(items)) return Message::bad_change;
  if (items.size() > kChangesPerPush) return Message::too_many_changes;
  std::vector<Change> changes;
  for (element item : items) {
    auto change = read_change(item);
    if (auto* refused = std::get_if<Message>(&change)) return *refused;
    changes.push_back(std::move(std::get<Change>(change)));
  }
  return changes;
}

}  // namespace lanjian::server
