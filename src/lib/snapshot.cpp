#include "lib/snapshot.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/error_words.h"
#include "base/json_value.h"
#include "base/json_writer.h"
#include "bundle_config.h"
#include "lib/list_order.h"
#include "store/meta_keys.h"

namespace lanjian {
namespace {

// Everything the snapshot shows, read under one acquisition of the store.
struct Picture {
  std::string owner;
  const EntryTexts* entries = nullptr;  // the store's, valid while it is held
  std::string user;                     // JSON text
  Settings settings;
  std::int64_t guest_count = 0;
  std::string status;
  // The last run could not reach the service (no network, the service down or silent).
  bool offline = false;
  // When the owner's last sync run ended well; none before the first.
  std::optional<std::string> last_synced;
  std::string backup_dir;
  std::string warning;
  std::vector<PromptUse> uses;  // this device's use of the owner's prompts
  std::string order;            // the list's order
  bool tray_hosted = true;
  bool update_supported = true;
  bool paste_supported = true;
  bool shortcut_bound = true;
  std::uint64_t ticket = 0;
  std::optional<std::string_view> saved_id;
  std::string_view window;  // the label of the window whose page asked; empty for a script
  // Only what changed since the snapshot the reader holds, in place of every entry.
  std::optional<EntryChanges> changes;
};

// The failures that mean the service was not reached at all, as opposed to one that answered
// with a refusal or with something unreadable.
bool unreachable(const Failure& failure) {
  return failure.code == ErrorCode::network_unreachable ||
         failure.code == ErrorCode::network_timeout;
}

// ---- housekeeping: what building a snapshot changes ----

// The day's backup, when the content may have changed since the last one, is asked of the
// automatic backup (lib/auto_backup.h), which writes it after the answer. The store
// remembers what was backed up until the owner's entries change, so a snapshot of an
// unchanged library asks nothing. Returns the warning of the last attempt: a failure is
// reported, never fatal, and the page still gets its library.
Result<std::optional<Failure>> automatic_backup(AppState& state, Store& store,
                                                std::string_view owner, const Settings& settings) {
  if (!settings.backup) return std::optional<Failure>();
  TRY_ASSIGN(const EntryTexts* texts, store.entry_texts(owner));
  if (!texts->backed_up) state.auto_backup.request(owner, store.now_point());
  return state.auto_backup.warning(owner);
}

// Trash expiry, then the automatic backup; returns the warning to show.
Result<std::optional<Failure>> housekeeping(AppState& state, Store& store, std::string_view owner,
                                            const Settings& settings) {
  TRY(store.expire(owner));
  return automatic_backup(state, store, owner, settings);
}

// ---- reading ----

// The signed-in user's record with its keys sorted, or null when there is none
// or its text is not JSON (sign-out stores "null").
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

Result<std::int64_t> guest_count(Store& store) {
  TRY_ASSIGN(const EntryTexts* guest, store.entry_texts(kGuest));
  return std::count_if(guest->by_id.begin(), guest->by_id.end(),
                       [](const auto& entry) { return !entry.second.purged; });
}

// ---- the text, built from the picture alone ----

// `usage`: id → {count, last_used_at, values (only when some were filled)}, for the
// prompts copied at least once.
template <typename Out>
void write_usage(JsonWriter<Out>& writer, const std::vector<PromptUse>& uses) {
  writer.begin_object();
  for (const PromptUse& use : uses) {
    if (use.count == 0) continue;
    writer.key(use.id);
    writer.begin_object();
    writer.key("count");
    writer.integer(use.count);
    writer.key("last_used_at");
    writer.optional_string(use.last_used_at);
    if (use.values) {
      writer.key("values");
      writer.raw(*use.values);
    }
    writer.end_object();
  }
  writer.end_object();
}

template <typename Out>
void write_pinned(JsonWriter<Out>& writer, const std::vector<PromptUse>& uses) {
  writer.begin_array();
  for (const PromptUse& use : uses) {
    if (use.pinned) writer.string(use.id);
  }
  writer.end_array();
}

// `entries`, or `entry_changes`: {changed: the new and different entries, removed: ids}.
template <typename Out>
void write_entries(JsonWriter<Out>& writer, const Picture& picture) {
  if (!picture.changes) {
    writer.key("entries");
    writer.begin_array();
    for (const auto& [id, entry] : picture.entries->by_id) writer.raw(entry.json);
    writer.end_array();
    return;
  }
  writer.key("entry_changes");
  writer.begin_object();
  writer.key("changed");
  writer.begin_array();
  for (const EntryText* entry : picture.changes->changed) writer.raw(entry->json);
  writer.end_array();
  writer.key("removed");
  writer.begin_array();
  for (const std::string& id : picture.changes->removed) writer.string(id);
  writer.end_array();
  writer.end_object();
}

std::size_t entries_size(const Picture& picture) {
  std::size_t size = 0;
  if (!picture.changes) {
    for (const auto& [id, entry] : picture.entries->by_id) size += entry.json.size() + 1;
    return size;
  }
  for (const EntryText* entry : picture.changes->changed) size += entry->json.size() + 1;
  for (const std::string& id : picture.changes->removed) size += id.size() + 3;
  return size;
}

template <typename Out>
void write_snapshot(const Picture& picture, Out& out) {
  JsonWriter writer(out);
  writer.begin_object();
  writer.key("backup_dir");
  writer.string(picture.backup_dir);
  write_entries(writer, picture);
  writer.key("guest_count");
  writer.integer(picture.guest_count);
  writer.key("last_synced");
  if (picture.last_synced) {
    writer.string(*picture.last_synced);
  } else {
    writer.null();
  }
  writer.key("offline");
  writer.boolean(picture.offline);
  writer.key("order");
  writer.string(picture.order);
  writer.key("owner");
  writer.string(picture.owner);
  // Whether a pick can be pasted where the user came from; where it cannot, the quick
  // window says it copied instead.
  writer.key("paste_supported");
  writer.boolean(picture.paste_supported);
  writer.key("pinned");
  write_pinned(writer, picture.uses);
  if (picture.saved_id) {
    writer.key("saved_id");
    writer.string(*picture.saved_id);
  }
  writer.key("settings");
  write_settings_sorted(writer, picture.settings);
  // Where the quick window's key could not be bound, the settings say how to bind it by hand.
  writer.key("shortcut_bound");
  writer.boolean(picture.shortcut_bound);
  writer.key("status");
  writer.string(picture.status);
  writer.key("ticket");
  writer.unsigned_integer(picture.ticket);
  // Without anything on the desktop that shows the tray icon, its setting has no effect;
  // the settings view says so.
  writer.key("tray_hosted");
  writer.boolean(picture.tray_hosted);
  writer.key("update_supported");
  writer.boolean(picture.update_supported);
  writer.key("usage");
  write_usage(writer, picture.uses);
  writer.key("user");
  writer.raw(picture.user);
  // For the settings' About section.
  writer.key("version");
  writer.string(bundle::kVersion);
  writer.key("warning");
  writer.string(picture.warning);
  // A change event names the window whose call made it: the page knows its own by this.
  writer.key("window");
  if (picture.window.empty()) {
    writer.null();
  } else {
    writer.string(picture.window);
  }
  writer.end_object();
}

// Into the caller's output when it takes the answer as it is made, else as one text.
std::string snapshot_text(const Picture& picture, DescriptorOutput* out) {
  if (out) {
    write_snapshot(picture, *out);
    return {};
  }
  std::string text;
  text.reserve(1024 + entries_size(picture));
  write_snapshot(picture, text);
  return text;
}

}  // namespace

Result<std::string> snapshot(AppState& state, const Caller& reader,
                             std::optional<std::string_view> saved_id) {
  TRY_ASSIGN(StoreLock lock, locked(state));
  Store& store = *lock;
  Picture picture;
  picture.saved_id = saved_id;
  picture.window = reader.window;
  TRY_ASSIGN(picture.owner, store.owner());
  TRY_ASSIGN(picture.settings, store.settings());
  // Another process may have changed the settings: what the core keeps follows them.
  keep_settings(state, picture.settings);
  const Language language = language_of_locale(picture.settings.locale);
  TRY_ASSIGN(const std::optional<Failure> warning,
             housekeeping(state, store, picture.owner, picture.settings));
  if (warning) picture.warning = words(*warning, language);

  TRY_ASSIGN(const std::optional<std::string> stored_user, store.meta(kUserKey));
  picture.user = user_text(store.parser(), stored_user);
  TRY_ASSIGN(picture.guest_count, guest_count(store));
  {
    TRY_ASSIGN(auto guard, state.status.acquire(ErrorCode::status_unavailable));
    const SyncStatus& status = *guard;
    const auto* failure = std::get_if<Failure>(&status);
    picture.status = failure ? words(*failure, language) : std::get<std::string>(status);
    picture.offline = failure && unreachable(*failure);
  }
  TRY_ASSIGN(picture.last_synced, store.meta(std::string(kLastSyncedKey) + picture.owner));
  {
    // A run of this process that found nothing new confirmed a later time than it stored.
    TRY_ASSIGN(auto last, state.last_sync.acquire(ErrorCode::status_unavailable));
    if (last->owner == picture.owner && (!picture.last_synced || last->at > *picture.last_synced)) {
      picture.last_synced = last->at;
    }
  }
  const std::filesystem::path backup_root = store.backup_root(picture.settings);
  picture.backup_dir = backup_root.string();
  state.backups_folder.keep(Store::owner_backups(backup_root, picture.owner));
  picture.tray_hosted = state.tray_hosted.load();
  picture.update_supported = state.update_supported.load();
  picture.paste_supported = state.paste_supported.load();
  picture.shortcut_bound = state.shortcut_bound.load();
  TRY_ASSIGN(picture.uses, store.uses(picture.owner));
  TRY_ASSIGN(picture.order, list_order(store));
  // Last of the store's reads: the texts stay as they are until the store's
  // next operation.
  TRY_ASSIGN(picture.entries, store.entry_texts(picture.owner));
  picture.ticket = ++state.snapshot_ticket;
  picture.changes = state.sent_entries.send(reader, *picture.entries, picture.ticket);
  // Written with the store held: the entries' texts are the store's.
  return snapshot_text(picture, reader.out);
}

}  // namespace lanjian
