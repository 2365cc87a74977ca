// The actions of backups and portability: export, backups and their folder, import, and the
// two steps of an update the core takes part in.

#include <simdjson.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "base/clock.h"
#include "base/file_system.h"
#include "base/json_value.h"
#include "base/json_writer.h"
#include "import/export_formats.h"
#include "lib/actions.h"
#include "lib/shell.h"
#include "lib/snapshot.h"
#include "store/restore_file.h"
#include "store/update_gate.h"

namespace lanjian {
namespace {

// The folder picker's title, in the interface's language.
std::string_view choose_backup_title(std::string_view locale) {
  return locale == "en" ? "Choose a backup folder" : "选择备份目录";
}
constexpr std::string_view kCompatible = R"({"compatible":true})";

std::string one_member(std::string_view name, auto write_value) {
  std::string text;
  JsonWriter writer(text);
  writer.begin_object();
  writer.key(name);
  write_value(writer);
  writer.end_object();
  return text;
}

// What to export: the listed ids when "ids" is a list of texts, else everything; "txt", "json"
// or "csv" when asked for exactly, else Markdown.
struct ExportRequest {
  std::vector<std::string> ids;
  std::string format = "md";
};

ExportRequest read_export_request(simdjson::dom::element payload) {
  ExportRequest request;
  simdjson::dom::array ids;
  if (!payload["ids"].get(ids)) {
    for (simdjson::dom::element id : ids) {
      std::string_view text;
      if (id.get(text)) {
        request.ids.clear();
        break;
      }
      request.ids.emplace_back(text);
    }
  }
  std::string_view format;
  if (!payload["format"].get(format) && (format == "txt" || format == "json" || format == "csv")) {
    request.format = std::string(format);
  }
  return request;
}

// The prompts for another tool: the listed ones, else the library without the trash (which no
// other tool has); never a purged one.
Result<std::vector<Prompt>> prompts_to_export(Store& store, std::string_view owner,
                                              const std::vector<std::string>& ids) {
  TRY_ASSIGN(std::vector<Entry> entries, store.load_entries(owner));
  const std::set<std::string_view> listed(ids.begin(), ids.end());
  std::vector<Prompt> prompts;
  for (Entry& entry : entries) {
    const Prompt& prompt = entry.prompt;
    if (prompt.purged_at) continue;
    if (listed.empty() ? prompt.deleted_at.has_value() : !listed.contains(prompt.id)) continue;
    prompts.push_back(std::move(entry.prompt));
  }
  return prompts;
}

// The file's text in the format asked for.
Result<std::string> export_in(Store& store, std::string_view owner, const ExportRequest& request) {
  if (request.format == "md" || request.format == "txt") {
    return store.export_text(owner, request.ids);
  }
  TRY_ASSIGN(const std::vector<Prompt> prompts, prompts_to_export(store, owner, request.ids));
  return request.format == "json" ? prompts_json(prompts) : prompts_csv(prompts);
}

Result<std::string> export_library(const Call& call) {
  simdjson::dom::parser parser;
  TRY_ASSIGN(const simdjson::dom::element payload, parse_json(parser, call.payload));
  const ExportRequest request = read_export_request(payload);

  std::string text;
  std::string date;
  {
    TRY_ASSIGN(StoreLock lock, locked(call.app.state));
    TRY_ASSIGN(const std::string owner, lock->owner());
    TRY_ASSIGN(text, export_in(*lock, owner, request));
    date = format_date(lock->now_point());
  }
  // The dialog stays open as long as the user likes: never with the store held.
  TRY_ASSIGN(const std::optional<std::string> chosen,
             call.app.shell.save_file("岚笺-" + date + "." + request.format));
  if (chosen) TRY(write_whole_file(*chosen, text));
  return one_member("saved", [&](auto& writer) { writer.boolean(chosen.has_value()); });
}

Result<std::string> backup_now(StoreCall& call) {
  TRY_ASSIGN(const std::filesystem::path folder,
             call.store().backup(call.owner, BackupKind::manual));
  call.release();
  return one_member("path", [&](auto& writer) { writer.string(folder.string()); });
}

Result<std::string> open_backups(StoreCall& call) {
  TRY_ASSIGN(const std::filesystem::path root, call.store().backup_root());
  Shell& shell = call.release().shell;
  TRY(make_private_folders(root));
  TRY(shell.open(root.string()));
  return std::string(kOk);
}

Result<std::string> choose_backup(const Call& call) {
  std::string locale;
  {
    TRY_ASSIGN(StoreLock lock, locked(call.app.state));
    TRY_ASSIGN(const Settings settings, lock->settings());
    locale = settings.locale;
  }
  // The dialog stays open as long as the user likes: never with the store held.
  TRY_ASSIGN(const std::optional<std::string> folder,
             call.app.shell.pick_folder(choose_backup_title(locale)));
  if (folder) {
    TRY_ASSIGN(StoreLock lock, locked(call.app.state));
    TRY(lock->change_backup_dir(*folder));
  }
  return snapshot(call.app.state, call.caller);
}

Result<std::string> import_backup(StoreCall& call) {
  // A parser of its own: a restore file can be tens of megabytes, more than the store's
  // parser should keep for the life of the process.
  simdjson::dom::parser parser;
  TRY_ASSIGN(const simdjson::dom::element file, parse_json(parser, call.payload));
  TRY_ASSIGN(const std::vector<Prompt> prompts, read_restore_file(file));
  TRY_ASSIGN(const std::int64_t count, call.store().restore(call.owner, prompts));
  call.release();
  return one_member("count", [&](auto& writer) { writer.integer(count); });
}

// The automatic backup of the last changes is written first: the update ends the process.
Result<std::string> prepare_update(const Call& call) {
  call.app.state.auto_backup.flush();
  TRY_ASSIGN(StoreLock store, locked(call.app.state));
  TRY_ASSIGN(const std::string owner, store->owner());
  TRY(before_update(*store, owner));
  return std::string(kOk);
}

// Whether the payload names any minimum at all, so that a payload naming none answers
// without asking the system for its version.
bool names_a_minimum(simdjson::dom::element payload) {
  simdjson::dom::object members;
  if (payload.get(members)) return false;
  for (const auto field : members) {
    if (required_major(payload, field.key)) return true;
  }
  return false;
}

Result<std::string> update_compatible(const Call& call) {
  simdjson::dom::parser parser;
  TRY_ASSIGN(const simdjson::dom::element payload, parse_json(parser, call.payload));
  if (!names_a_minimum(payload)) return std::string(kCompatible);
  TRY_ASSIGN(const OsVersion system, call.app.shell.os_version());
  const std::optional<std::uint64_t> required = required_major(payload, system.member);
  if (!required) return std::string(kCompatible);
  const std::uint64_t current = major_version(system.text);

  std::string text;
  JsonWriter writer(text);
  writer.begin_object();
  writer.key("compatible");
  writer.boolean(current >= *required);
  writer.key("current");
  writer.unsigned_integer(current);
  writer.key("required");
  writer.unsigned_integer(*required);
  writer.end_object();
  return text;
}

}  // namespace

std::span<const ActionRow> backup_actions() {
  static constexpr ActionRow rows[] = {
      {"export", CallHandler{export_library}, Lane::dialog},
      {"backup", StoreHandler{backup_now}},
      {"open-backups", StoreHandler{open_backups}},
      {"choose-backup", CallHandler{choose_backup}, Lane::dialog},
      {"import", StoreHandler{import_backup}},
      {"before-update", CallHandler{prepare_update}},
      {"update-compatible", CallHandler{update_compatible}},
  };
  return rows;
}

}  // namespace lanjian
