#include <ostream>

#include "server/accounts.h"
#include "server/commands.h"
#include "server/database_url.h"
#include "server/http_server.h"
#include "server/postgres_storage.h"
#include "server/release_routes.h"
#include "server/routes.h"
#include "server/secrets.h"
#include "server/sqlite_storage.h"

namespace lanjian::server {
namespace {

constexpr std::size_t kConnectionsPerAddress = 32;
constexpr std::size_t kMiB = std::size_t{1} << 20;

HttpLimits limits_of(const Options& options) {
  HttpLimits limits;
  limits.threads = options.threads;
  limits.connections = options.max_connections;
  limits.request = std::chrono::seconds(options.request_seconds);
  // Behind a trusted proxy every connection comes from the proxy, which bounds its clients.
  limits.connections_per_address = options.connections_per_address.value_or(
      options.trust_forwarded_for ? 0 : kConnectionsPerAddress);
  return limits;
}

}  // namespace

Result<std::unique_ptr<Storage>> open_storage(const Options& options) {
  // A password file is refused without a database URL to put it in.
  if (options.database_password_file && !options.database) {
    return fail_text("--database-password-file needs --database");
  }
  if (options.database) {
    if (!options.database->starts_with("postgresql://") &&
        !options.database->starts_with("postgres://")) {
      return fail_text("--database needs a postgresql:// URL");
    }
    std::string url = *options.database;
    if (options.database_password_file) {
      TRY_ASSIGN(const auto password, read_password_file(*options.database_password_file));
      url = url_with_password(url, password);
    }
    TRY_ASSIGN(auto storage, PostgresStorage::open(url));
    return std::unique_ptr<Storage>(std::move(storage));
  }
  std::filesystem::path data_dir;
  if (options.data_dir) {
    data_dir = *options.data_dir;
  } else {
    TRY_ASSIGN(data_dir, default_server_data_dir());
  }
  TRY_ASSIGN(auto storage, SqliteStorage::open(data_dir));
  return std::unique_ptr<Storage>(std::move(storage));
}

Result<void> serve(const Options& options, Storage& storage, std::ostream& out) {
  TRY_ASSIGN(const auto accounts, Accounts::create(storage, options.allow_signup));
  std::string public_url =
      options.public_url.value_or("http://" + options.host + ":" + std::to_string(options.port));
  if (public_url.ends_with('/')) public_url.pop_back();
  // A mistyped release folder fails here, before anything listens.
  if (options.releases && !std::filesystem::is_directory(*options.releases)) {
    return fail_text("--releases: " + options.releases->string() + " is not a folder");
  }
  HttpRouter router;
  // pull_cache_mb becomes bytes (4 gives 4194304), and the https prefix of the public URL sets the
  // cookie's Secure mark.
  install_routes(
      router, *accounts, storage,
      RouteOptions{options.max_prompts, public_url.starts_with("https://"),
                   options.trust_forwarded_for, options.pull_cache_mb * kMiB, public_url});
  ReleaseShelf shelf(options.releases);
  install_release_routes(router, shelf, public_url);
  HttpServer server(router, limits_of(options));
  TRY(server.listen(options.host, options.port));
  // Written only after listen returned without error.
  out << "lanjian-server: serving " << public_url << " on " << options.host << ':' << options.port
      << std::endl;
  server.run();
  return {};
}

}  // namespace lanjian::server
