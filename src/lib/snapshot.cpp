#include "lib/snapshot.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json_value.h"
#include "base/json_writer.h"
#include "lib/list_order.h"
#include "store/meta_keys.h"

namespace lanjian {
namespace {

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

}  // namespace

Result<std::string> snapshot(AppState& state) {
  TRY_ASSIGN(StoreLock lock, locked(state));
  Store& store = *lock;

  TRY_ASSIGN(const std::string owner, store.owner());
  // One load serves the expiry and the list; only a purge makes it stale.
  TRY_ASSIGN(std::vector<Entry> entries, store.load_entries(owner));
  TRY_ASSIGN(const bool purged, store.expire(owner, entries));
  if (purged) {
    TRY_ASSIGN(entries, store.load_entries(owner));
  }
  TRY_ASSIGN(const std::optional<std::string> stored_user, store.meta(kUserKey));
  const std::string user = user_text(store.parser(), stored_user);
  TRY_ASSIGN(const Settings settings, store.settings());
  // A failed automatic backup is reported, never fatal: the page still gets its library.
  std::string warning;
  if (settings.backup) {
    if (const auto backed_up = store.backup(owner, BackupKind::automatic, entries); !backed_up) {
      warning = "自动备份失败：" + backed_up.error() + "。请检查备份目录，或从设置手动备份。";
    }
  }

  std::int64_t guest_count = 0;
  if (owner == kGuest) {
    guest_count = count_unpurged(entries);
  } else {
    TRY_ASSIGN(const std::vector<Entry> guest_entries, store.load_entries(kGuest));
    guest_count = count_unpurged(guest_entries);
  }

  std::string status;
  {
    TRY_ASSIGN(auto guard, state.status.acquire(kStatusPoisoned));
    status = *guard;
  }
  TRY_ASSIGN(const std::filesystem::path backup_root, store.backup_root());
  TRY_ASSIGN(const std::vector<PromptUse> uses, store.uses(owner));
  TRY_ASSIGN(const std::string order, list_order(store));

  std::string out;
  out.reserve(estimated_size(entries));
  JsonWriter writer(out);
  writer.begin_object();
  writer.key("backup_dir");
  writer.string(backup_root.string());
  writer.key("entries");
  writer.begin_array();
  for (const Entry& entry : entries) write_entry_sorted(writer, entry);
  writer.end_array();
  writer.key("guest_count");
  writer.integer(guest_count);
  writer.key("order");
  writer.string(order);
  writer.key("owner");
  writer.string(owner);
  writer.key("pinned");
  write_pinned(writer, uses);
  writer.key("settings");
  write_settings_sorted(writer, settings);
  writer.key("status");
  writer.string(status);
  // Without anything on the desktop that shows the tray icon, its setting has no effect;
  // the settings view says so.
  writer.key("tray_hosted");
  writer.boolean(state.tray_hosted.load());
  writer.key("update_supported");
  writer.boolean(state.update_supported.load());
  writer.key("usage");
  write_usage(writer, uses);
  writer.key("user");
  writer.raw(user);
  writer.key("warning");
  writer.string(warning);
  writer.end_object();
  return out;
}

}  // namespace lanjian
