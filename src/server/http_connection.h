#pragma once

// One client connection of the HTTP server (http_server.h): its requests read one after the
// other within the limits, each answered in order by a route on the worker pool.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <map>
#include <string>

#include "base/mutex.h"
#include "server/http_router.h"
#include "server/http_server.h"

namespace lanjian::server {

// The open connections, in all and per address. Taken on the server's thread, given back
// wherever a connection ends.
class ConnectionCount {
 public:
  // Whether one more connection from `address` fits the limits; if so it is counted.
  [[nodiscard]] bool admit(const std::string& address, const HttpLimits& limits);
  void release(const std::string& address);

 private:
  Mutex mutex_;
  std::map<std::string, std::size_t, std::less<>> per_address_ GUARDED_BY(mutex_);
  std::size_t total_ GUARDED_BY(mutex_) = 0;
};

struct ConnectionContext {
  const HttpRouter& router;
  const HttpLimits& limits;
  boost::asio::thread_pool& workers;
  ConnectionCount& count;
};

// Serves the connection, already counted for `address`, until it ends.
void serve_connection(boost::asio::ip::tcp::socket socket, std::string address,
                      ConnectionContext& context);

}  // namespace lanjian::server
