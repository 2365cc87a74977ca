/*
 * Reads prompts and settings from simdjson values, checks prompts against size limits, and writes
 * both as text. Reading goes through MemberReader, which reads each member according to the C++
 * type asked for and counts how many of the requested members existed. read_prompt_members walks
 * the field list with it and stops at the first failure. Afterwards it collects unknown members,
 * but only when the object holds more members than were found. Readers that start from text pass
 * that text along, so a missing member reports where reading stopped; readers that start from an
 * element report no position.
 */
#include "records/records.h"

#include <algorithm>

#include "base/json_value.h"
#include "base/text.h"

namespace lanjian {
namespace {

using simdjson::dom::element;
using simdjson::dom::object;

// within_limits measures the title, the body and each tag in UTF-16 units, while kTagCountLimit is
// a count of tags.
constexpr std::size_t kTitleLimit = 200;
constexpr std::size_t kBodyLimit = 50'000;
constexpr std::size_t kTagCountLimit = 20;
constexpr std::size_t kTagLimit = 50;
// A newer version's members together (names and values as JSON text): room for a field of a
// few notes' length, never a second library.
constexpr std::size_t kUnknownLimit = std::size_t{64} * 1024;

// Reads the members of one object; `source` is the whole text when the object was read
// from text, so a missing member can say where the reader stood.
class MemberReader {
 public:
  MemberReader(object members, std::optional<std::string_view> source)
      : members_(members), source_(source) {}

  // A field of the list, read as its type asks.
  Result<std::string> field(std::string_view name, const std::string*) { return text(name); }
  // The unused pointer argument only selects the overload that matches the member's type.
  Result<std::optional<std::string>> field(std::string_view name,
                                           const std::optional<std::string>*) {
    return optional_text(name);
  }
  Result<std::vector<std::string>> field(std::string_view name, const std::vector<std::string>*) {
    return text_list(name);
  }
  Result<std::int64_t> field(std::string_view name, const std::int64_t*) {
    return integer_or_zero(name);
  }

  // How many of the members asked for were there.
  std::size_t found() { return found_; }

  Result<std::string> text(std::string_view name) {
    element value;
    if (!member(name, value)) return missing(name);
    std::string_view text;
    if (value.get_string().get(text)) return wrong_type(name, "a string");
    return std::string(text);
  }

  Result<std::optional<std::string>> optional_text(std::string_view name) {
    element value;
    // A missing member and null both read as no value, while an empty string stays a present empty
    // string.
    if (!member(name, value) || value.is_null()) return std::optional<std::string>();
    std::string_view text;
    if (value.get_string().get(text)) return wrong_type(name, "a string or null");
    return std::optional<std::string>(std::string(text));
  }

  Result<std::vector<std::string>> text_list(std::string_view name) {
    element value;
    if (!member(name, value)) return missing(name);
    simdjson::dom::array items;
    if (value.get_array().get(items)) return wrong_type(name, "a list of strings");
    std::vector<std::string> list;
    list.reserve(items.size());
    for (element item : items) {
      std::string_view text;
      if (item.get_string().get(text)) return wrong_type(name, "a list of strings");
      list.emplace_back(text);
    }
    return list;
  }

  Result<bool> boolean(std::string_view name) {
    element value;
    if (!member(name, value)) return missing(name);
    bool flag;
    if (value.get_bool().get(flag)) return wrong_type(name, "a boolean");
    return flag;
  }

  // Missing reads as 0; anything but an integer of the signed 64-bit range is refused.
  Result<std::int64_t> integer_or_zero(std::string_view name) {
    element value;
    // For example, a prompt without `revision` reads as revision 0, while 3.0 or 2^63 is refused.
    if (!member(name, value)) return std::int64_t{0};
    if (value.type() != simdjson::dom::element_type::INT64) {
      return wrong_type(name, "an integer within the signed 64-bit range");
    }
    return value.get_int64().value_unsafe();
  }

 private:
  bool member(std::string_view name, element& value) {
    // found_ counts members that exist, whatever their value. unknown_members later compares that
    // count to the object's size.
    if (members_[name].get(value)) return false;
    ++found_;
    return true;
  }
  Failure missing(std::string_view name) const {
    // With source text, the failure carries end_position of the whole text; without it, the
    // position is an empty string.
    return fail(ErrorCode::field_missing, std::string(name),
                source_ ? end_position(*source_) : std::string());
  }
  static Failure wrong_type(std::string_view name, std::string_view expected) {
    return fail(ErrorCode::field_type, std::string(name), "expected " + std::string(expected));
  }

  object members_;
  std::optional<std::string_view> source_;
  std::size_t found_ = 0;
};

Result<object> as_object(element value) {
  object members;
  if (value.get_object().get(members)) return fail(ErrorCode::not_an_object);
  return members;
}

// The members no field of the list and no envelope member names, ascending by name (the
// first of a repeated name); `known` of the object's members were fields.
std::vector<UnknownMember> unknown_members(object members, std::size_t known) {
  std::vector<UnknownMember> unknown;
  // When every member was a field there is nothing unknown to collect. Envelope members make the
  // size exceed the count, so the scan below still runs and skips them.
  if (members.size() <= known) return unknown;
  for (const auto member : members) {
    if (is_known_member(member.key)) continue;
    std::string json;
    JsonWriter writer(json);
    write_json_value(writer, member.value);
    unknown.push_back({std::string(member.key), std::move(json)});
  }
  // The stable sort keeps repeated names in object order, so unique keeps the first of each.
  std::stable_sort(unknown.begin(), unknown.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  const auto repeated = std::unique(unknown.begin(), unknown.end(),
                                    [](const auto& a, const auto& b) { return a.name == b.name; });
  unknown.erase(repeated, unknown.end());
  return unknown;
}

Result<Prompt> read_prompt_members(element value, std::optional<std::string_view> source) {
  TRY_ASSIGN(const object members, as_object(value));
  MemberReader read(members, source);
  Prompt p;
  std::optional<Failure> problem;
  for_each_prompt_field([&](const auto& field) {
    // A fold over the fields cannot break out early, so the fields after a failure are skipped one
    // by one.
    if (problem) return;
    auto& member = p.*field.member;
    auto read_value = read.field(field.name, &member);
    if (!read_value) {
      problem = read_value.failure();
      return;
    }
    member = std::move(*read_value);
  });
  if (problem) return std::move(*problem);
  // Unknown members are collected only once every field has read.
  p.unknown = unknown_members(members, read.found());
  return p;
}

Result<Settings> read_settings_members(element value, std::optional<std::string_view> source) {
  TRY_ASSIGN(const object members, as_object(value));
  MemberReader read(members, source);
  Settings s;
  // Every setting except after_pick must be present with its type, and the first missing or
  // mistyped one fails the whole read.
  TRY_ASSIGN(s.tray, read.boolean("tray"));
  TRY_ASSIGN(s.update_mode, read.text("update_mode"));
  TRY_ASSIGN(s.backup, read.boolean("backup"));
  TRY_ASSIGN(s.backup_dir, read.text("backup_dir"));
  TRY_ASSIGN(s.theme, read.text("theme"));
  TRY_ASSIGN(s.locale, read.text("locale"));
  // Added later than the others: settings stored before it (and callers that do not know
  // it) keep the default rather than losing every other setting.
  TRY_ASSIGN(const std::optional<std::string> after_pick, read.optional_text("after_pick"));
  // A missing or null after_pick keeps the Settings default.
  if (after_pick) s.after_pick = *after_pick;
  return s;
}

// Commas, newlines and carriage returns, plus the ideographic and fullwidth commas, each mark a
// tag the editor would split.
bool tag_has_separator(std::string_view tag) {
  return tag.find_first_of("\n\r,") != std::string_view::npos ||
         tag.find("\u3001") != std::string_view::npos ||
         tag.find("\uFF0C") != std::string_view::npos;
}

}  // namespace

std::string prompt_text(const Prompt& prompt) {
  std::string text;
  JsonWriter writer(text);
  write_prompt_fields(writer, prompt);
  return text;
}

Result<Prompt> read_prompt(element value) {
  // Without source text, a missing field reports no position.
  return read_prompt_members(value, std::nullopt);
}

Result<Prompt> read_prompt_text(simdjson::dom::parser& parser, std::string_view text) {
  TRY_ASSIGN(const element value, parse_json(parser, text));
  // The text is passed as source so that a missing member can report where reading stopped.
  return read_prompt_members(value, text);
}

Result<std::vector<Prompt>> read_prompt_list(element object, std::string_view name) {
  simdjson::dom::array items;
  // A missing member and a non-list fail alike, and the first prompt that fails fails the whole
  // list.
  if (object[name].get(items)) {
    return fail(ErrorCode::field_type, std::string(name), "expected a list of prompts");
  }
  std::vector<Prompt> prompts;
  prompts.reserve(items.size());
  for (element item : items) {
    TRY_ASSIGN(Prompt prompt, read_prompt(item));
    prompts.push_back(std::move(prompt));
  }
  return prompts;
}

bool within_limits(const Prompt& prompt, TagCheck tag_check, Tombstones tombstones) {
  if (utf16_length(prompt.title) > kTitleLimit) return false;
  // An empty body is allowed only for a prompt with purged_at, and only when tombstones are
  // allowed. A body of only white space counts as empty.
  const bool empty_allowed = tombstones == Tombstones::allowed && prompt.purged_at;
  if (!empty_allowed && trim_white_space(prompt.body).empty()) return false;
  if (utf16_length(prompt.body) > kBodyLimit) return false;
  // For example, 21 tags fail however short each one is. A tag "a,b" passes under
  // TagCheck::length_only and fails under characters.
  if (prompt.tags.size() > kTagCountLimit) return false;
  for (const auto& tag : prompt.tags) {
    if (utf16_length(tag) > kTagLimit) return false;
    if (tag_check == TagCheck::characters && tag_has_separator(tag)) return false;
  }
  std::size_t unknown_size = 0;
  for (const UnknownMember& member : prompt.unknown) {
    // Names and JSON text are counted in bytes, not UTF-16 units, against the 64 KiB bound.
    unknown_size += member.name.size() + member.json.size();
  }
  return unknown_size <= kUnknownLimit;
}

std::string settings_text(const Settings& settings) {
  std::string text;
  JsonWriter writer(text);
  write_settings_fields(writer, settings);
  return text;
}

Result<Settings> read_settings_text(simdjson::dom::parser& parser, std::string_view text) {
  TRY_ASSIGN(const element value, parse_json(parser, text));
  return read_settings_members(value, text);
}

}  // namespace lanjian
