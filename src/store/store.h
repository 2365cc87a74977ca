#pragma once

// The vault: the application data directory and the one database connection. Callers hold
// the store mutex of the application state around every operation; the Store has no lock.
// Operations are defined in the file of their area (store.cpp, entries.cpp, settings.cpp,
// render.cpp, backup.cpp, restore.cpp, update_gate.cpp).

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "records/records.h"

namespace lanjian {

inline constexpr std::string_view kGuest = "guest";
inline constexpr std::string_view kDatabaseName = "vault.sqlite3";
inline constexpr std::string_view kMigrationCopyName = "vault-before-migration.sqlite3";
inline constexpr std::string_view kUpdateCopyName = "vault-before-update.sqlite3";

class Store {
 public:
  // Creates the directory, opens or creates the database, brings the schema to version 1
  // and restricts permissions. `clock` stamps every timestamp the store writes.
  [[nodiscard]] static Result<Store> open(const std::filesystem::path& data_dir,
                                          Clock clock = system_now);

  [[nodiscard]] const std::filesystem::path& data_dir() const { return data_dir_; }
  [[nodiscard]] std::string now() const;
  [[nodiscard]] TimePoint now_point() const { return clock_(); }

  // ---- meta ----
  [[nodiscard]] Result<std::optional<std::string>> get(std::string_view key);
  [[nodiscard]] Result<void> set(std::string_view key, std::string_view value);

  // ---- entries ----
  [[nodiscard]] Result<std::string> owner();
  [[nodiscard]] Result<std::optional<Entry>> entry(std::string_view owner, std::string_view id);
  [[nodiscard]] Result<void> put(std::string_view owner, const Prompt& prompt,
                                 const std::optional<std::string>& operation_id,
                                 std::int64_t base_revision);
  [[nodiscard]] Result<std::vector<Entry>> load_entries(std::string_view owner, bool pending_only);
  [[nodiscard]] Result<Prompt> save(std::string_view owner, Prompt prompt);
  [[nodiscard]] Result<void> action(std::string_view owner, std::string_view id,
                                    std::string_view name);
  [[nodiscard]] Result<void> expire(std::string_view owner);
  // The same over the partition as already loaded; true when it purged anything, so a
  // caller holding the list knows whether to load it again.
  [[nodiscard]] Result<bool> expire(std::string_view owner, const std::vector<Entry>& entries);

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
  // Manual: always a new timestamp-named folder. Automatic: the day's folder, written only
  // when the content fingerprint differs from the last backup's. Returns the folder.
  [[nodiscard]] Result<std::filesystem::path> backup(std::string_view owner, bool manual);
  // The same over the owner's partition as already loaded: the snapshot has it in hand, so
  // its check of an unchanged library costs only the fingerprint.
  [[nodiscard]] Result<std::filesystem::path> backup(std::string_view owner, bool manual,
                                                     const std::vector<Entry>& entries);
  // The readable text of the owner's entries (all when `ids` is empty); `format` "md" or "txt".
  // (`export` itself is a C++ keyword.)
  [[nodiscard]] Result<std::string> export_text(std::string_view owner,
                                                const std::vector<std::string>& ids,
                                                std::string_view format);
  // Merges prompts of a restore file into the owner's partition; returns how many were added.
  [[nodiscard]] Result<std::int64_t> restore(std::string_view owner,
                                             const std::vector<Prompt>& prompts);
  // Copies the live database to "vault-before-update.sqlite3" with the online backup API.
  [[nodiscard]] Result<void> database_backup();

  // The connection, for the operations of other files of this layer and their tests.
  [[nodiscard]] sqlite3* connection() const { return connection_.get(); }
  // A parser reused by every read of this store (the caller holds the store mutex).
  [[nodiscard]] simdjson::dom::parser& parser() { return *parser_; }

 private:
  Store(std::filesystem::path data_dir, Database connection, Clock clock);

  std::filesystem::path data_dir_;
  Database connection_;
  Clock clock_;
  std::unique_ptr<simdjson::dom::parser> parser_;
};

}  // namespace lanjian
