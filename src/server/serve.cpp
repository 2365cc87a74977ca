#include <httplib.h>

#include <csignal>
#include <ostream>
#include <thread>

#include "server/accounts.h"
#include "server/commands.h"
#include "server/postgres_storage.h"
#include "server/release_routes.h"
#include "server/routes.h"
#include "server/secrets.h"
#include "server/sqlite_storage.h"

namespace lanjian::server {
namespace {

// A keep-alive connection holds one of the serving threads while it waits for its next
// request; a short wait keeps idle clients from starving busy ones. Many idle clients are a
// reverse proxy's job (README), which keeps few connections open to this server.
constexpr time_t kKeepAliveSeconds = 5;
constexpr std::size_t kKeepAliveRequests = 1000;

httplib::Server* running = nullptr;

extern "C" void stop_serving(int) {
  if (running) running->stop();
}

}  // namespace

Result<std::unique_ptr<Storage>> open_storage(const Options& options) {
  if (options.database) {
    if (!options.database->starts_with("postgresql://") &&
        !options.database->starts_with("postgres://")) {
      return fail("--database needs a postgresql:// URL");
    }
    TRY_ASSIGN(auto storage, PostgresStorage::open(*options.database));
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
  httplib::Server server;
  const std::size_t threads = options.threads;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_keep_alive_max_count(kKeepAliveRequests);
  std::string public_url =
      options.public_url.value_or("http://" + options.host + ":" + std::to_string(options.port));
  if (public_url.ends_with('/')) public_url.pop_back();
  if (options.releases && !std::filesystem::is_directory(*options.releases)) {
    return fail("--releases: " + options.releases->string() + " is not a folder");
  }
  install_routes(server, *accounts, storage,
                 RouteOptions{options.max_prompts, public_url.starts_with("https://"),
                              options.trust_forwarded_for});
  ReleaseShelf shelf(options.releases);
  install_release_routes(server, shelf, public_url);
  if (!server.bind_to_port(options.host, options.port)) {
    return fail("cannot listen on " + options.host + ":" + std::to_string(options.port));
  }
  running = &server;
  std::signal(SIGINT, stop_serving);
  std::signal(SIGTERM, stop_serving);
  out << "lanjian-server: serving " << public_url << " on " << options.host << ':' << options.port
      << std::endl;
  const bool served = server.listen_after_bind();
  running = nullptr;
  if (!served) return fail("the server stopped unexpectedly");
  return {};
}

}  // namespace lanjian::server
