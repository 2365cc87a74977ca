#pragma once

// The shared storage: PostgreSQL through libpq (`--database postgresql://…`), so several
// servers can serve one team. A small pool of connections, one per request in flight; every
// write is one SERIALIZABLE transaction, run again when the database reports a serialization
// failure, a deadlock or a race on a key, as PostgreSQL-compatible distributed engines also
// require: a few times, after growing random waits, and then failed as busy.

#include <libpq-fe.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/storage.h"

namespace lanjian::server {

struct ConnectionCloser {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;

// A connection as the statements of one piece of work use it (postgres_storage.cpp).
struct PostgresSession;

class PostgresStorage final : public Storage {
 public:
  // Connects (the URL in libpq's forms) and brings the database to this program's schema
  // (schema_migration.h): of several servers starting at once, one migrates and the others
  // wait for it and find the database migrated.
  [[nodiscard]] static Result<std::unique_ptr<PostgresStorage>> open(const std::string& url);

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
  explicit PostgresStorage(std::string url) : url_(std::move(url)) {}

  // A connection of the pool, returned to it when the lease ends.
  class Lease;
  Result<Lease> lease();
  void give_back(Connection connection);
  // Runs `work` in one transaction on a leased connection, again after a retryable failure.
  Result<void> transaction(const std::function<Result<void>(PostgresSession&)>& work);
  // The same at READ COMMITTED, where each statement sees what committed before it. For the
  // sign-in counters: each of their statements is one atomic upsert or update of a row that
  // many requests count on at once, which under SERIALIZABLE would fail and run again for
  // every concurrent count; here they wait their turn on the row instead. For migrating: a
  // server that waited for another's migration reads the version it wrote.
  Result<void> read_committed(const std::function<Result<void>(PostgresSession&)>& work);

  std::string url_;
  std::mutex mutex_;
  std::vector<Connection> idle_;
};

}  // namespace lanjian::server
