/*
 * Writes and reads the sync protocol's push and pull messages for both sides. read_push checks a
 * push body's version and change count first, then passes each change through read_change, which
 * parses it, checks its shape with well_formed and then checks its limits. The service answers
 * with per-change acknowledgements, each written by acknowledgement_text and wrapped together by
 * push_answer. The device reads them back one at a time with read_acknowledgement. The caller
 * assembles a pull answer from pull_opening, the prompts and pull_closing, and the device tests it
 * with speaks_protocol.
 */
#include "protocol/sync_wire.h"

#include "base/json_value.h"

namespace lanjian::protocol {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Identifiers and timestamps the application makes are far shorter; the bound keeps
// arbitrary text out of the service's keys and columns.
constexpr std::size_t kIdentifierLimit = 128;

bool short_text(const std::string& text) {
  return text.size() <= kIdentifierLimit;
}
bool short_text(const std::optional<std::string>& text) {
  return !text || short_text(*text);
}
// The overloads let the field walk in well_formed call short_text on any field type. Lists and
// integers have no length bound here.
bool short_text(const std::vector<std::string>&) {
  return true;
}
bool short_text(std::int64_t) {
  return true;
}

// Every field but the words is an identifier or a time.
bool well_formed(const Change& change) {
  const Prompt& p = change.prompt;
  bool short_fields = true;
  for_each_prompt_field([&](const auto& field) {
    // Only fields outside the words role are bounded. For example, a 129-byte id fails here, while
    // a long body is left to within_limits.
    if (field.role != FieldRole::words) short_fields = short_fields && short_text(p.*field.member);
  });
  // A purged change must carry purged_at and an unpurged one must not, so the flag and the
  // timestamp agree.
  return short_fields && !p.id.empty() && !change.operation_id.empty() &&
         short_text(change.operation_id) && change.purged == p.purged_at.has_value();
}

std::variant<Change, PushProblem> read_change(element item) {
  Change change;
  auto prompt = read_prompt(item);
  if (!prompt) return PushProblem::bad_change;
  change.prompt = std::move(*prompt);
  std::string_view operation;
  if (item["operation_id"].get_string().get(operation)) return PushProblem::bad_change;
  change.operation_id = std::string(operation);
  if (item["base_revision"].get_int64().get(change.base_revision)) return PushProblem::bad_change;
  if (item["purged"].get_bool().get(change.purged)) return PushProblem::bad_change;
  if (!well_formed(change)) return PushProblem::bad_change;
  // A purged change has its words and unknown members emptied and skips the limit check entirely,
  // so its empty body is not refused.
  if (change.purged) {
    clear_words(change.prompt);
  } else if (!within_limits(change.prompt, TagCheck::length_only)) {
    // Restored prompts may carry tags the editor would have split, so only lengths count.
    return PushProblem::over_limits;
  }
  return change;
}

// The member when present and an object.
std::optional<element> object_member(element value, std::string_view name) {
  element member;
  // A missing member and one of another type both read as absent.
  if (value[name].get(member) || member.type() != element_type::OBJECT) return std::nullopt;
  return member;
}

// The member when it is an integer of the signed 64-bit range.
std::optional<std::int64_t> integer_member(element value, std::string_view name) {
  element member;
  if (value[name].get(member) || member.type() != element_type::INT64) return std::nullopt;
  // The type was checked as INT64 just above, so the value is read without a second error check.
  return member.get_int64().value_unsafe();
}

Result<std::optional<Prompt>> prompt_member(element value, std::string_view name) {
  const auto member = object_member(value, name);
  // An absent or non-object member succeeds as no prompt. An object that fails read_prompt fails
  // the whole result.
  if (!member) return std::optional<Prompt>();
  TRY_ASSIGN(Prompt prompt, read_prompt(*member));
  return std::optional<Prompt>(std::move(prompt));
}

std::string joined(std::string_view opening, std::span<const std::string> items,
                   std::string_view closing) {
  std::string text(opening);
  // With items x and y the result is opening, then x,y, then closing. An empty list gives the
  // opening followed directly by the closing.
  for (std::size_t at = 0; at < items.size(); ++at) {
    if (at > 0) text += ',';
    text += items[at];
  }
  text += closing;
  return text;
}

}  // namespace

std::string push_body(std::span<const Entry> pending) {
  std::string body;
  JsonWriter json(body);
  json.begin_object();
  json.key("changes");
  json.begin_array();
  for (const Entry& entry : pending) write_prompt_sorted(json, entry.prompt, &entry, true);
  json.end_array();
  json.key("protocol");
  json.integer(kSyncVersion);
  json.end_object();
  return body;
}

std::variant<std::vector<Change>, PushProblem> read_push(std::string_view body) {
  simdjson::dom::parser parser;
  auto parsed = parse_json(parser, body);
  // Text that does not parse, or that parses to something other than an object, is not_json.
  if (!parsed || !parsed->is_object()) return PushProblem::not_json;
  std::int64_t version = 0;
  // A missing protocol, a non-integer one or a different number is refused before any change is
  // looked at.
  if ((*parsed)["protocol"].get_int64().get(version) || version != kSyncVersion) {
    return PushProblem::bad_protocol;
  }
  simdjson::dom::array items;
  if ((*parsed)["changes"].get_array().get(items)) return PushProblem::bad_change;
  // The count is checked before any change is read, so a sixth change refuses the push whole even
  // when every change is well formed.
  if (items.size() > kChangesPerPush) return PushProblem::too_many_changes;
  std::vector<Change> changes;
  for (element item : items) {
    auto change = read_change(item);
    // The first bad change refuses the whole push; no partial list is returned.
    if (const auto* refused = std::get_if<PushProblem>(&change)) return *refused;
    changes.push_back(std::move(std::get<Change>(change)));
  }
  return changes;
}

std::string acknowledgement_text(const Acknowledgement& acknowledgement) {
  std::string text;
  JsonWriter writer(text);
  writer.begin_object();
  // Keys are written in ascending byte order, and the optional ones are left out when absent.
  writer.key("accepted");
  writer.boolean(acknowledgement.accepted);
  if (acknowledgement.accepted_revision) {
    writer.key("accepted_revision");
    writer.integer(*acknowledgement.accepted_revision);
  }
  if (acknowledgement.conflict) {
    writer.key("conflict");
    write_prompt_sorted(writer, *acknowledgement.conflict);
  }
  writer.key("id");
  writer.string(acknowledgement.id);
  writer.key("operation_id");
  writer.string(acknowledgement.operation_id);
  if (acknowledgement.prompt) {
    writer.key("prompt");
    write_prompt_sorted(writer, *acknowledgement.prompt);
  }
  writer.end_object();
  return text;
}

std::string push_answer(std::span<const std::string> acknowledgements) {
  // The acknowledgements are already JSON text and are only joined with commas here.
  return joined(R"({"acknowledgements":[)", acknowledgements, "]}");
}

Result<Acknowledgement> read_acknowledgement(element value) {
  Acknowledgement acknowledgement;
  std::string_view text;
  // A non-object, or one without a text `id`, fails first as bad_acknowledgement.
  if (value.type() != element_type::OBJECT || value["id"].get_string().get(text)) {
    return fail(ErrorCode::bad_acknowledgement);
  }
  acknowledgement.id = std::string(text);
  if (value["operation_id"].get_string().get(text)) return fail(ErrorCode::bad_operation);
  acknowledgement.operation_id = std::string(text);
  // A `prompt` that is an object but does not read as a prompt fails the whole acknowledgement.
  TRY_ASSIGN(acknowledgement.prompt, prompt_member(value, "prompt"));
  // Unlike `prompt`, a failed `conflict` read keeps the acknowledgement and stores the failure
  // beside it.
  if (auto conflict = prompt_member(value, "conflict")) {
    acknowledgement.conflict = std::move(*conflict);
  } else {
    acknowledgement.unreadable_conflict = conflict.error();
  }
  // A missing or non-boolean `accepted` counts as not accepted.
  if (value["accepted"].get_bool().get(acknowledgement.accepted)) acknowledgement.accepted = false;
  if (acknowledgement.accepted) {
    acknowledgement.accepted_revision = integer_member(value, "accepted_revision");
    // For example, an accepted change with no accepted_revision and a stored prompt at revision 7
    // gets 7. With no prompt either, the revision stays empty.
    if (!acknowledgement.accepted_revision && acknowledgement.prompt) {
      acknowledgement.accepted_revision = acknowledgement.prompt->revision;
    }
  }
  return acknowledgement;
}

std::string_view pull_opening() {
  return R"({"changes":[)";
}

std::string_view pull_closing() {
  // This is built once, on the first call; with version 2 it reads ],"protocol":2}. The returned
  // view refers to the static string, so it stays valid afterwards.
  static const std::string closing = R"(],"protocol":)" + std::to_string(kSyncVersion) + "}";
  return closing;
}

bool speaks_protocol(element answer) {
  element version;
  if (answer.type() != element_type::OBJECT || answer["protocol"].get(version)) return false;
  // A protocol written as 2.0 or as a string is not this version.
  return version.type() == element_type::INT64 &&
         version.get_int64().value_unsafe() == kSyncVersion;
}

}  // namespace lanjian::protocol
