#include "server/http_server.h"

#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <csignal>

#include "server/http_connection.h"

namespace lanjian::server {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// Descriptors the process keeps for itself (the database, the log, the listening socket).
constexpr rlim_t kReservedDescriptors = 64;
// After a failed accept (out of descriptors, say) the next try waits this long, rather than
// spinning on the same error.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// The process may open as many descriptors as its hard limit allows; connections are capped
// below that, so an accept never fails for want of one.
std::size_t connection_room(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  const rlim_t room =
      limit.rlim_cur > kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors : 1;
  return std::min<std::size_t>(wanted, static_cast<std::size_t>(room));
}

}  // namespace

struct HttpServer::State {
  State(const HttpRouter& router, const HttpLimits& wanted)
      : limits(wanted), context{router, limits, workers, count}, workers(wanted.threads) {
    limits.connections = connection_room(wanted.connections);
  }

  void accept() {
    acceptor.async_accept([this](error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted) return;
      if (error) {
        pause.expires_after(kAcceptPause);
        pause.async_wait([this](error_code) { accept(); });
        return;
      }
      admit(std::move(socket));
      accept();
    });
  }

  void admit(tcp::socket socket) {
    error_code error;
    const auto peer = socket.remote_endpoint(error);
    if (error) return;
    std::string address = peer.address().to_string();
    // Over the limits the connection is closed unread: answering would cost what the limit
    // is there to save.
    if (!count.admit(address, limits)) return;
    socket.set_option(tcp::no_delay(true), error);
    serve_connection(std::move(socket), std::move(address), context);
  }

  HttpLimits limits;
  // Declared before `io`, and so destroyed after it: the connections still waiting in its
  // queue when the server stops are let go by its destructor, and each gives its place back
  // to the count through the context.
  ConnectionCount count;
  ConnectionContext context;
  asio::io_context io{1};
  // Declared after `io`: joined (and destroyed) first, since the routes post their answers
  // to it.
  asio::thread_pool workers;
  tcp::acceptor acceptor{io};
  asio::signal_set signals{io, SIGINT, SIGTERM};
  asio::steady_timer pause{io};
};

HttpServer::HttpServer(const HttpRouter& router, const HttpLimits& limits)
    : state_(std::make_unique<State>(router, limits)) {}

HttpServer::~HttpServer() {
  state_->workers.join();
}

Result<void> HttpServer::listen(const std::string& host, int port) {
  error_code error;
  const auto address = asio::ip::make_address(host, error);
  if (error) return fail_text("cannot listen on " + host + ": not an IP address");
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto& acceptor = state_->acceptor;
  if (acceptor.open(endpoint.protocol(), error) ||
      acceptor.set_option(tcp::acceptor::reuse_address(true), error) ||
      acceptor.bind(endpoint, error) ||
      acceptor.listen(asio::socket_base::max_listen_connections, error)) {
    return fail_text("cannot listen on " + host + ":" + std::to_string(port) + ": " +
                     error.message());
  }
  return {};
}

void HttpServer::run() {
  state_->signals.async_wait([this](error_code error, int) {
    if (!error) stop();
  });
  state_->accept();
  state_->io.run();
  // The routes still running finish their work (a push is stored whole or not at all); their
  // answers are not sent.
  state_->workers.join();
}

void HttpServer::stop() {
  asio::post(state_->io, [this] {
    error_code ignored;
    state_->acceptor.close(ignored);
    state_->signals.cancel(ignored);
    state_->io.stop();
  });
}

}  // namespace lanjian::server
