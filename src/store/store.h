#pragma once

// The store: the application data directory and the one database connection. Callers hold
// the store mutex of the application state around every operation; the Store has no lock.
// Operations are defined in the file of their area (store.cpp, entries.cpp, settings.cpp,
// render.cpp, backup.cpp, restore.cpp, update_gate.cpp).

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "records/records.h"
#include "store/backup.h"
#include "store/entry_texts.h"
#include "store/history.h"
#include "store/usage.h"

namespace lanjian {

struct StoreConnection;

inline constexpr std::string_view kGuest = "guest";
inline constexpr std::string_view kDatabaseName = "vault.sqlite3";
inline constexpr std::string_view kMigrationCopyName = "vault-before-migration.sqlite3";
inline constexpr std::string_view kUpdateCopyName = "vault-before-update.sqlite3";
// The database's `user_version` this release writes; a file of a larger one is refused.
inline constexpr std::int64_t kStoreSchemaVersion = 4;

// What an import adds, and what it leaves out as already there.
struct ImportCounts {
  std::int64_t added = 0;
  std::int64_t duplicates = 0;
};

// What `Store::action` does to an entry (the page's "delete", "purge", "restore", "resolve").
enum class EntryAction {
  trash,    // into the trash: `deleted_at` set
  purge,    // a tombstone: deleted and purged, title, body and tags emptied
  restore,  // out of the trash
  resolve,  // a conflict copy becomes an ordinary prompt
};

// A meta key and the value to give it.
struct MetaValue {
  std::string_view key;
  std::string_view value;
};

class Store {
 public:
  // Creates the directory, opens or creates the database, brings the schema to the current
  // version (copying a file that held anything first) and restricts permissions. `clock` stamps
  // every timestamp the store writes.
  [[nodiscard]] static Result<Store> open(const std::filesystem::path& data_dir,
                                          Clock clock = system_now);

  [[nodiscard]] const std::filesystem::path& data_dir() const { return data_dir_; }
  [[nodiscard]] std::string now() const;
  [[nodiscard]] TimePoint now_point() const { return clock_(); }

  // ---- meta (keys in store/meta_keys.h) ----
  // The value of `key`, nothing when the key was never set.
  [[nodiscard]] Result<std::optional<std::string>> meta(std::string_view key);
  [[nodiscard]] Result<void> set_meta(std::string_view key, std::string_view value);
  // Writes every key in one transaction: all of them, or on failure none.
  [[nodiscard]] Result<void> set_meta_many(std::initializer_list<MetaValue> values);

  // ---- entries ----
  // Every entry belongs to an owner (`kGuest` or an account id). An entry is a prompt plus
  // its sync state: `operation_id`, when set, names the local change that waits for upload
  // (the service acknowledges it by that id, and a newer edit replaces it); `base_revision`
  // is the service's revision the local change was made on (0 for a prompt the service has
  // never seen).

  // The owner of the library shown: the signed-in account's id, else `kGuest`.
  [[nodiscard]] Result<std::string> owner();
  // The entry of `id` in the owner's partition, nothing when there is none.
  [[nodiscard]] Result<std::optional<Entry>> entry(std::string_view owner, std::string_view id);
  // Writes the row exactly as given, replacing any row of the same id: no check, no time
  // stamp, no new operation. For the sync, which stores what the service sent, and for
  // operations of this store.
  [[nodiscard]] Result<void> put(std::string_view owner, const Prompt& prompt,
                                 const std::optional<std::string>& operation_id,
                                 std::int64_t base_revision);
  // The owner's whole partition (trash and tombstones included), ordered by id.
  [[nodiscard]] Result<std::vector<Entry>> load_entries(std::string_view owner);
  // The same as the snapshot writes it, kept between calls (store/entry_texts.h): only rows
  // written since are read again. Valid until the store's next operation.
  [[nodiscard]] Result<const EntryTexts*> entry_texts(std::string_view owner);
  // Whether the automatic backup of `owner` holds (or is being written with) its entries as
  // they are now; the next change of them forgets it.
  void note_backed_up(std::string_view owner, bool matches);
  // At most `limit` of the owner's entries waiting for upload, ordered by id.
  [[nodiscard]] Result<std::vector<Entry>> pending_batch(std::string_view owner,
                                                         std::int64_t limit);
  // Whether any of the owner's entries waits for upload.
  [[nodiscard]] Result<bool> has_pending(std::string_view owner);
  // A person's edit: checks the limits, refuses a tombstone, gives a new prompt its id and
  // creation time, stamps `updated_at` and records a new operation on the revision the
  // entry had. Returns the prompt as stored.
  [[nodiscard]] Result<Prompt> save(std::string_view owner, Prompt prompt);
  // A person's action on an existing entry, recorded as a new operation like `save`.
  [[nodiscard]] Result<void> action(std::string_view owner, std::string_view id, EntryAction what);
  // Deletes the row of `id`, leaving nothing to upload (the service has the change).
  [[nodiscard]] Result<void> remove_entry(std::string_view owner, std::string_view id);
  // Deletes every row of `owner`.
  [[nodiscard]] Result<void> clear_owner(std::string_view owner);
  // Adds each prompt under a new id as a change waiting for upload (revision 0, nothing the
  // service has seen), in one transaction; when `emptied` names an owner, that owner's rows
  // are deleted in the same transaction (the prompts were moved out of it), and what this
  // device recorded of each (pin, uses, filled values) moves with it to its new id. Nothing is
  // written unless everything is.
  [[nodiscard]] Result<void> add_as_new(std::string_view owner, std::vector<Prompt> prompts,
                                        std::optional<std::string_view> emptied = std::nullopt);
  // Purges what has been in the trash for thirty days; true when it purged anything.
  [[nodiscard]] Result<bool> expire(std::string_view owner);

  // ---- earlier wordings of each prompt (history.cpp) ----
  // Every write of an entry (`put`, and so every operation above) keeps the prompt it replaces
  // as a version when the words changed; a purge or a removal forgets the prompt's versions.
  // The prompt's versions, newest first.
  [[nodiscard]] Result<std::vector<PromptVersion>> history(std::string_view owner,
                                                           std::string_view id);
  // Saves the words of the version written `at` as the prompt's current words (a save: the
  // words it replaces become a version too). Returns the prompt as stored.
  [[nodiscard]] Result<Prompt> restore_version(std::string_view owner, std::string_view id,
                                               std::string_view at);

  // ---- this device's use of prompts (usage.cpp) ----
  // Stamps the prompt as used now and counts the use; `values`, when given, replaces the
  // values last filled into its variables (compact JSON text of an object).
  [[nodiscard]] Result<void> record_use(std::string_view owner, std::string_view id,
                                        const std::optional<std::string>& values);
  [[nodiscard]] Result<void> set_pinned(std::string_view owner, std::string_view id, bool pinned);
  // Everything recorded for the owner's prompts that still exist, in `id` order.
  [[nodiscard]] Result<std::vector<PromptUse>> uses(std::string_view owner);
  [[nodiscard]] Result<void> forget_use(std::string_view owner, std::string_view id);
  // Gives what was recorded for `from_owner`'s prompt `from_id` to `to_owner`'s `to_id`.
  [[nodiscard]] Result<void> move_use(std::string_view from_owner, std::string_view from_id,
                                      std::string_view to_owner, std::string_view to_id);
  // SQLite's count of commits made by other connections to the file: it changes exactly
  // when another process wrote the library.
  [[nodiscard]] Result<std::int64_t> data_version();

  // ---- settings ----
  [[nodiscard]] Result<Settings> settings();
  // Whether settings were ever stored (before that, `settings` gives the defaults).
  [[nodiscard]] Result<bool> has_settings();
  // Validates the three enumerations ("无效设置") and stores the record.
  [[nodiscard]] Result<void> change_settings(const Settings& settings);
  [[nodiscard]] Result<void> change_backup_dir(std::string_view folder);

  // ---- backups, export, restore, update gate ----
  // `backup_dir` when not empty, else "backups" in the data directory.
  [[nodiscard]] Result<std::filesystem::path> backup_root();
  // The same for settings already read.
  [[nodiscard]] std::filesystem::path backup_root(const Settings& settings) const;
  // The folder under the root that holds the owner's backups.
  [[nodiscard]] static std::filesystem::path owner_backups(const std::filesystem::path& root,
                                                           std::string_view owner);
  // Writes a backup of the owner's partition (see `BackupKind`). Returns the folder.
  [[nodiscard]] Result<std::filesystem::path> backup(std::string_view owner, BackupKind kind);
  // `backup` in the steps that need the store, so that the files between them can be written
  // without it (store/backup.h: `write_backup_folder`, then `record_backup`, then
  // `keep_newest_backups`). The plan holds the partition as it is now and where it goes.
  // `seen`, when given, names the automatic backup's day: when the content was seen.
  [[nodiscard]] Result<BackupPlan> plan_backup(std::string_view owner, BackupKind kind,
                                               std::optional<TimePoint> seen = std::nullopt);
  // The content fingerprint (store/fingerprint.h) of the owner's entries as they are now, as
  // the last backup plan that read them kept it; nothing when a write of the owner's rows
  // came since (it takes the kept value away).
  [[nodiscard]] Result<std::optional<std::string>> kept_fingerprint(std::string_view owner);
  // Remembers the backup the plan wrote (its day and its content's fingerprint).
  [[nodiscard]] Result<void> record_backup(const BackupPlan& plan);
  // The readable text of the owner's entries (all when `ids` is empty). Markdown and plain
  // text are the same bytes: the format the user picks names only the file.
  // (`export` itself is a C++ keyword.)
  [[nodiscard]] Result<std::string> export_text(std::string_view owner,
                                                const std::vector<std::string>& ids);
  // Merges prompts of a restore file into the owner's partition; returns how many were added.
  [[nodiscard]] Result<std::int64_t> restore(std::string_view owner,
                                             const std::vector<Prompt>& prompts);
  // Adds prompts read from another tool's file as new ones, leaving out each whose title and
  // body a prompt of the library (trash included) or an earlier one of the file has already.
  // With `apply` false only counts; with it, a manual backup comes first.
  [[nodiscard]] Result<ImportCounts> import_prompts(std::string_view owner,
                                                    std::vector<Prompt> prompts, bool apply);
  // Copies the live database to "vault-before-update.sqlite3" with the online backup API.
  [[nodiscard]] Result<void> database_backup();
  // Blanks the `session` value in that copy when it exists, so that a token signed out of
  // the live database does not stay behind in the copy.
  [[nodiscard]] Result<void> forget_session_in_update_copy();

  // A parser reused by every read of this store (the caller holds the store mutex).
  [[nodiscard]] simdjson::dom::parser& parser() { return *parser_; }

 private:
  // Tests and benchmarks that look below the operations (tests/support/store_connection.h).
  friend struct StoreConnection;

  Store(std::filesystem::path data_dir, Database connection, Clock clock);

  // Writes the entry and keeps the prompt it replaces as a version (history.cpp), in one
  // transaction (the caller's, when one is open).
  [[nodiscard]] Result<void> write_entry(std::string_view owner, const Prompt& prompt,
                                         const std::optional<std::string>& operation_id,
                                         std::int64_t base_revision,
                                         const std::optional<Entry>& replaced);
  [[nodiscard]] Result<void> keep_replaced_version(std::string_view owner, const Prompt& replaced,
                                                   const Prompt& next);
  [[nodiscard]] Result<void> forget_history(std::string_view owner, std::string_view id);
  [[nodiscard]] Result<void> forget_owner_history(std::string_view owner);
  [[nodiscard]] Result<void> move_history(std::string_view from_owner, std::string_view from_id,
                                          std::string_view to_owner, std::string_view to_id);

  // Reads the plan's owner's entries into it with their fingerprint, and keeps the fingerprint.
  [[nodiscard]] Result<void> read_content(BackupPlan& plan);
  [[nodiscard]] Result<void> keep_fingerprint(std::string_view owner, std::string_view fingerprint);

  // The connection: the schema is known only to this folder's operations.
  [[nodiscard]] sqlite3* connection() const { return connection_.get(); }

  std::filesystem::path data_dir_;
  Database connection_;
  Clock clock_;
  std::unique_ptr<simdjson::dom::parser> parser_;
  std::unique_ptr<EntryTextCache> texts_;
};

}  // namespace lanjian
