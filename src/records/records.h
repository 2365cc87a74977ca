#pragma once

// The three records that carry the library through the system, and their JSON forms:
// compact text in field order (the database) and values with sorted keys (everything else).

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "base/result.h"
#include "records/prompt.h"
#include "records/prompt_fields.h"
#include "records/stored_form.h"

namespace lanjian {

struct Settings {
  bool tray = true;
  std::string update_mode = "download";
  bool backup = true;
  std::string backup_dir;
  std::string theme = "system";
  std::string locale = "zh";
  // What a pick in the quick window does after copying: "paste" into the window the user
  // came from, or "copy" only.
  std::string after_pick = "paste";

  bool operator==(const Settings&) const = default;
};

// ---- Prompt ----

namespace records_detail {

template <typename Out>
void write_field_value(JsonWriter<Out>& w, const std::string& value) {
  w.string(value);
}
template <typename Out>
void write_field_value(JsonWriter<Out>& w, const std::optional<std::string>& value) {
  w.optional_string(value);
}
template <typename Out>
void write_field_value(JsonWriter<Out>& w, const std::vector<std::string>& values) {
  w.begin_array();
  for (const auto& value : values) w.string(value);
  w.end_array();
}
template <typename Out>
void write_field_value(JsonWriter<Out>& w, std::int64_t value) {
  w.integer(value);
}

// What a sorted form puts around a prompt's fields: an entry's sync state, and in a pushed
// change whether the prompt is a tombstone.
struct Envelope {
  const std::optional<std::string>* operation_id = nullptr;  // an entry's, with base_revision
  std::int64_t base_revision = 0;
  std::optional<bool> purged;
};

// The envelope's member `name`, when the form carries it.
template <typename Out>
void write_envelope_member(JsonWriter<Out>& w, std::string_view name, const Envelope& envelope) {
  if (name == "purged") {
    if (!envelope.purged) return;
    w.key(name);
    w.boolean(*envelope.purged);
    return;
  }
  if (!envelope.operation_id) return;
  w.key(name);
  if (name == "operation_id") {
    w.optional_string(*envelope.operation_id);
  } else {
    w.integer(envelope.base_revision);
  }
}

// The sorted-key object: `value(index)` writes the value of the field at `index` of the list;
// a newer version's members take their places among the keys.
template <typename Out, typename Value>
void write_sorted_members(JsonWriter<Out>& w, std::span<const UnknownMember> unknown,
                          const Envelope& envelope, Value&& value) {
  w.begin_object();
  auto next = unknown.begin();
  // Those sorted before `name`, or all that are left when there is no name.
  const auto unknown_before = [&](std::optional<std::string_view> name) {
    for (; next != unknown.end() && (!name || std::string_view(next->name) < *name); ++next) {
      w.key(next->name);
      w.raw(next->json);
    }
  };
  for (const SortedKey& key : kSortedKeys) {
    unknown_before(key.name);
    if (key.field == SortedKey::kEnvelope) {
      write_envelope_member(w, key.name, envelope);
      continue;
    }
    w.key(key.name);
    value(key.field);
  }
  unknown_before(std::nullopt);
  w.end_object();
}

}  // namespace records_detail

// Compact text in field order, as stored in the database column `data`; a newer version's
// members follow the fields.
template <typename Out>
void write_prompt_fields(JsonWriter<Out>& w, const Prompt& p) {
  w.begin_object();
  for_each_prompt_field([&](const auto& field) {
    w.key(field.name);
    records_detail::write_field_value(w, p.*field.member);
  });
  for (const UnknownMember& member : p.unknown) {
    w.key(member.name);
    w.raw(member.json);
  }
  w.end_object();
}

[[nodiscard]] std::string prompt_text(const Prompt& prompt);

// The sorted-key value; with an entry, its `base_revision` and `operation_id` join in order,
// and with `purged` also whether the prompt is a tombstone (the form of a pushed change). A
// newer version's members take their places among the keys.
template <typename Out>
void write_prompt_sorted(JsonWriter<Out>& w, const Prompt& p, const Entry* entry = nullptr,
                         bool purged = false) {
  const records_detail::Envelope envelope{
      .operation_id = entry ? &entry->operation_id : nullptr,
      .base_revision = entry ? entry->base_revision : 0,
      .purged = purged ? std::optional<bool>(p.purged_at.has_value()) : std::nullopt};
  records_detail::write_sorted_members(w, p.unknown, envelope, [&](std::size_t index) {
    visit_prompt_field(
        index, [&](const auto& field) { records_detail::write_field_value(w, p.*field.member); });
  });
}

template <typename Out>
void write_entry_sorted(JsonWriter<Out>& w, const Entry& entry) {
  write_prompt_sorted(w, entry.prompt, &entry);
}

// The same text as the entry's, put together from the slices of its stored text
// (records/stored_form.h) and its sync state.
template <typename Out>
void write_entry_sorted(JsonWriter<Out>& w, const StoredFields& fields,
                        const std::optional<std::string>& operation_id,
                        std::int64_t base_revision) {
  records_detail::write_sorted_members(
      w, {}, {.operation_id = &operation_id, .base_revision = base_revision, .purged = {}},
      [&](std::size_t index) { w.raw(fields.values[index]); });
}

// Reads a parsed JSON value (no position in messages).
[[nodiscard]] Result<Prompt> read_prompt(simdjson::dom::element value);
// Reads JSON text; a missing member's message carries " at line L column C".
[[nodiscard]] Result<Prompt> read_prompt_text(simdjson::dom::parser& parser, std::string_view text);

// The member `name` of `object` as a list of prompts.
[[nodiscard]] Result<std::vector<Prompt>> read_prompt_list(simdjson::dom::element object,
                                                           std::string_view name);

// Whether tags are checked for separators as well as length: a save checks them, a restore
// takes tags as another device wrote them.
enum class TagCheck { characters, length_only };

// Whether a tombstone's empty body passes: a save never writes one, the service sends them.
enum class Tombstones { refused, allowed };

// The save limits: title, body, tag count, then each tag, and what a newer version's members
// may take together.
[[nodiscard]] bool within_limits(const Prompt& prompt, TagCheck tag_check,
                                 Tombstones tombstones = Tombstones::refused);

// ---- Settings ----

template <typename Out>
void write_settings_fields(JsonWriter<Out>& w, const Settings& s) {
  w.begin_object();
  w.key("tray");
  w.boolean(s.tray);
  w.key("update_mode");
  w.string(s.update_mode);
  w.key("backup");
  w.boolean(s.backup);
  w.key("backup_dir");
  w.string(s.backup_dir);
  w.key("theme");
  w.string(s.theme);
  w.key("locale");
  w.string(s.locale);
  w.key("after_pick");
  w.string(s.after_pick);
  w.end_object();
}

template <typename Out>
void write_settings_sorted(JsonWriter<Out>& w, const Settings& s) {
  w.begin_object();
  w.key("after_pick");
  w.string(s.after_pick);
  w.key("backup");
  w.boolean(s.backup);
  w.key("backup_dir");
  w.string(s.backup_dir);
  w.key("locale");
  w.string(s.locale);
  w.key("theme");
  w.string(s.theme);
  w.key("tray");
  w.boolean(s.tray);
  w.key("update_mode");
  w.string(s.update_mode);
  w.end_object();
}

[[nodiscard]] std::string settings_text(const Settings& settings);
[[nodiscard]] Result<Settings> read_settings_text(simdjson::dom::parser& parser,
                                                  std::string_view text);

}  // namespace lanjian
