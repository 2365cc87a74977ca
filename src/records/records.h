#pragma once

// The three records that carry the library through the system, and their JSON forms:
// compact text in field order (the database) and values with sorted keys (everything else).

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "base/result.h"

namespace lanjian {

struct Prompt {
  std::string id;
  std::string title;
  std::string body;
  std::vector<std::string> tags;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_used_at;
  std::optional<std::string> deleted_at;
  std::optional<std::string> purged_at;
  std::optional<std::string> conflict_of;
  std::int64_t revision = 0;

  bool operator==(const Prompt&) const = default;
};

struct Entry {
  Prompt prompt;
  std::optional<std::string> operation_id;  // present while the change waits for the service
  std::int64_t base_revision = 0;

  bool operator==(const Entry&) const = default;
};

struct Settings {
  bool tray = true;
  std::string update_mode = "download";
  bool backup = true;
  std::string backup_dir;
  std::string theme = "system";
  std::string locale = "zh";

  bool operator==(const Settings&) const = default;
};

// ---- Prompt ----

// Compact text in field order, as stored in the database column `data`.
template <typename Out>
void write_prompt_fields(JsonWriter<Out>& w, const Prompt& p) {
  w.begin_object();
  w.key("id");
  w.string(p.id);
  w.key("title");
  w.string(p.title);
  w.key("body");
  w.string(p.body);
  w.key("tags");
  w.begin_array();
  for (const auto& tag : p.tags) w.string(tag);
  w.end_array();
  w.key("created_at");
  w.string(p.created_at);
  w.key("updated_at");
  w.string(p.updated_at);
  w.key("last_used_at");
  w.optional_string(p.last_used_at);
  w.key("deleted_at");
  w.optional_string(p.deleted_at);
  w.key("purged_at");
  w.optional_string(p.purged_at);
  w.key("conflict_of");
  w.optional_string(p.conflict_of);
  w.key("revision");
  w.integer(p.revision);
  w.end_object();
}

[[nodiscard]] std::string prompt_text(const Prompt& prompt);

// The sorted-key value; with an entry, its `base_revision` and `operation_id` join in order,
// and with `purged` also whether the prompt is a tombstone (the form of a pushed change).
template <typename Out>
void write_prompt_sorted(JsonWriter<Out>& w, const Prompt& p, const Entry* entry = nullptr,
                         bool purged = false) {
  w.begin_object();
  if (entry) {
    w.key("base_revision");
    w.integer(entry->base_revision);
  }
  w.key("body");
  w.string(p.body);
  w.key("conflict_of");
  w.optional_string(p.conflict_of);
  w.key("created_at");
  w.string(p.created_at);
  w.key("deleted_at");
  w.optional_string(p.deleted_at);
  w.key("id");
  w.string(p.id);
  w.key("last_used_at");
  w.optional_string(p.last_used_at);
  if (entry) {
    w.key("operation_id");
    w.optional_string(entry->operation_id);
  }
  if (purged) {
    w.key("purged");
    w.boolean(p.purged_at.has_value());
  }
  w.key("purged_at");
  w.optional_string(p.purged_at);
  w.key("revision");
  w.integer(p.revision);
  w.key("tags");
  w.begin_array();
  for (const auto& tag : p.tags) w.string(tag);
  w.end_array();
  w.key("title");
  w.string(p.title);
  w.key("updated_at");
  w.string(p.updated_at);
  w.end_object();
}

template <typename Out>
void write_entry_sorted(JsonWriter<Out>& w, const Entry& entry) {
  write_prompt_sorted(w, entry.prompt, &entry);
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

// The save limits: title, body, tag count, then each tag.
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
  w.end_object();
}

template <typename Out>
void write_settings_sorted(JsonWriter<Out>& w, const Settings& s) {
  w.begin_object();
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
[[nodiscard]] Result<Settings> read_settings(simdjson::dom::element value);
[[nodiscard]] Result<Settings> read_settings_text(simdjson::dom::parser& parser,
                                                  std::string_view text);

}  // namespace lanjian
