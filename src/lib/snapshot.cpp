#include "lib/snapshot.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/json_value.h"
#include "base/json_writer.h"
#include "store/meta_keys.h"

namespace lanjian {
namespace {

// Everything the snapshot shows, read under one acquisition of the store.
struct Picture {
  std::string owner;
  std::vector<Entry> entries;
  std::string user;  // JSON text
  Settings settings;
  std::int64_t guest_count = 0;
  std::string status;
  std::string backup_dir;
  std::string warning;
  std::uint64_t ticket = 0;
  std::optional<std::string_view> saved_id;
};

// ---- housekeeping: what building a snapshot changes ----

// Purges what has been in the trash for thirty days. One load serves the expiry and the
// picture; only a purge makes it stale.
Result<std::vector<Entry>> expire_trash(Store& store, std::string_view owner) {
  TRY_ASSIGN(std::vector<Entry> entries, store.load_entries(owner));
  TRY_ASSIGN(const bool purged, store.expire(owner, entries));
  if (purged) return store.load_entries(owner);
  return entries;
}

// The day's backup when the content changed since the last one. A failure is reported,
// never fatal: the page still gets its library. Returns the warning to show.
std::string automatic_backup(Store& store, std::string_view owner, const Settings& settings,
                             const std::vector<Entry>& entries) {
  if (!settings.backup) return {};
  const auto backed_up = store.backup(owner, BackupKind::automatic, entries);
  if (backed_up) return {};
  return "自动备份失败：" + backed_up.error() + "。请检查备份目录，或从设置手动备份。";
}

// ---- reading ----

// The signed-in user's record with its keys sorted, or null when there is none or its
// text is not JSON (sign-out stores "null").
std::string user_text(simdjson::dom::parser& parser, const std::optional<std::string>& stored) {
  std::string text = "null";
  if (!stored) return text;
  const Result<simdjson::dom::element> parsed = parse_json(parser, *stored);
  if (!parsed) return text;
  text.clear();
  JsonWriter writer(text);
  write_json_value(writer, *parsed);
  return text;
}

std::int64_t count_unpurged(const std::vector<Entry>& entries) {
  return std::count_if(entries.begin(), entries.end(),
                       [](const Entry& entry) { return !entry.prompt.purged_at; });
}

Result<std::int64_t> guest_count(Store& store, const Picture& picture) {
  if (picture.owner == kGuest) return count_unpurged(picture.entries);
  TRY_ASSIGN(const std::vector<Entry> guest_entries, store.load_entries(kGuest));
  return count_unpurged(guest_entries);
}

// ---- the text, built from the picture alone ----

// Room for the whole text at once: the entries' own texts plus their keys and stamps.
std::size_t estimated_size(const std::vector<Entry>& entries) {
  std::size_t size = 1024;
  for (const Entry& entry : entries) {
    const Prompt& prompt = entry.prompt;
    size += 400 + prompt.title.size() + prompt.body.size();
    for (const std::string& tag : prompt.tags) size += tag.size() + 3;
  }
  return size;
}

std::string snapshot_text(const Picture& picture) {
  std::string out;
  out.reserve(estimated_size(picture.entries));
  JsonWriter writer(out);
  writer.begin_object();
  writer.key("backup_dir");
  writer.string(picture.backup_dir);
  writer.key("entries");
  writer.begin_array();
  for (const Entry& entry : picture.entries) write_entry_sorted(writer, entry);
  writer.end_array();
  writer.key("guest_count");
  writer.integer(picture.guest_count);
  writer.key("owner");
  writer.string(picture.owner);
  if (picture.saved_id) {
    writer.key("saved_id");
    writer.string(*picture.saved_id);
  }
  writer.key("settings");
  write_settings_sorted(writer, picture.settings);
  writer.key("status");
  writer.string(picture.status);
  writer.key("ticket");
  writer.unsigned_integer(picture.ticket);
  writer.key("update_supported");
  writer.boolean(true);
  writer.key("user");
  writer.raw(picture.user);
  writer.key("warning");
  writer.string(picture.warning);
  writer.end_object();
  return out;
}

}  // namespace

Result<std::string> snapshot(AppState& state, std::optional<std::string_view> saved_id) {
  Picture picture;
  picture.saved_id = saved_id;
  {
    TRY_ASSIGN(StoreLock lock, locked(state));
    Store& store = *lock;
    TRY_ASSIGN(picture.owner, store.owner());
    TRY_ASSIGN(picture.settings, store.settings());
    TRY_ASSIGN(picture.entries, expire_trash(store, picture.owner));
    picture.warning = automatic_backup(store, picture.owner, picture.settings, picture.entries);

    TRY_ASSIGN(const std::optional<std::string> stored_user, store.meta(kUserKey));
    picture.user = user_text(store.parser(), stored_user);
    TRY_ASSIGN(picture.guest_count, guest_count(store, picture));
    {
      TRY_ASSIGN(auto guard, state.status.acquire(kStatusPoisoned));
      picture.status = *guard;
    }
    picture.backup_dir = store.backup_root(picture.settings).string();
    picture.ticket = ++state.snapshot_ticket;
  }
  return snapshot_text(picture);
}

}  // namespace lanjian
