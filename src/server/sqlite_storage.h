#pragma once

// The default storage: one SQLite file in the data directory, write-ahead log, nothing to
// install. One connection serves the process; a mutex makes its users take turns, which
// SQLite would impose on writers anyway.

#include <filesystem>
#include <memory>

#include "base/mutex.h"
#include "base/sqlite.h"
#include "server/storage.h"

namespace lanjian::server {

class SqliteStorage final : public Storage {
 public:
  static constexpr const char* kFileName = "server.sqlite3";

  // Opens (creating when missing) the database in `data_dir`, creating the folder too, and
  // brings it to this program's schema (schema_migration.h).
  [[nodiscard]] static Result<std::unique_ptr<SqliteStorage>> open(
      const std::filesystem::path& data_dir);

  Result<void> add_user(const User& user) override;
  Result<std::optional<User>> user_by_email(std::string_view email) override;
  Result<std::optional<User>> user_by_id(std::string_view id) override;
  Result<std::vector<User>> users() override;
  Result<bool> set_password(std::string_view email, std::string_view password_hash) override;
  Result<bool> remove_user(std::string_view email) override;
  Result<void> add_sign_in_token(std::string_view token_hash, std::string_view user_id,
                                 std::int64_t expires_at) override;
  Result<std::optional<std::string>> take_sign_in_token(std::string_view token_hash,
                                                        std::int64_t now) override;
  Result<void> add_session(std::string_view session_hash, std::string_view user_id,
                           std::int64_t created_at) override;
  Result<std::optional<User>> session_user(std::string_view session_hash,
                                           std::int64_t now) override;
  Result<void> remove_session(std::string_view session_hash) override;
  Result<std::int64_t> account_revision(std::string_view user) override;
  Result<std::vector<StoredPrompt>> prompts_after(std::string_view user, std::string_view after,
                                                  std::size_t limit) override;
  Result<void> in_transaction(const std::function<Result<void>(PromptTransaction&)>& work) override;

  // Sign-in limits and the server's secret.
  Result<std::vector<AttemptCount>> count_attempts(const std::vector<AttemptCounter>& counters,
                                                   std::int64_t now) override;
  Result<void> take_back_attempts(const std::vector<AttemptCounter>& counters,
                                  std::int64_t now) override;
  Result<void> add_known_address(std::string_view user_id, std::string_view address,
                                 std::int64_t when) override;
  Result<bool> known_address(std::string_view user_id, std::string_view address,
                             std::int64_t since) override;
  Result<void> prune_sign_in_records(std::int64_t now, std::int64_t known_since) override;
  Result<std::string> server_secret(std::string_view name, std::string_view candidate) override;

 private:
  explicit SqliteStorage(Database db) : db_(std::move(db)) {}
  // Runs `work` on the connection between BEGIN IMMEDIATE and COMMIT, rolling back when it
  // fails. The work reaches the connection only through its argument: the analysis cannot
  // see that a lambda runs while its caller holds the mutex.
  Result<void> write(const std::function<Result<void>(sqlite3*)>& work) REQUIRES(mutex_);

  Mutex mutex_;
  Database db_ GUARDED_BY(mutex_);
};

}  // namespace lanjian::server
