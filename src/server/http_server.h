#pragma once

// The service's HTTP/1.1 server. One thread runs every connection's input and output as
// events, so a connection that is idle or slow costs a socket and a small buffer, never a
// thread; the routes run on a pool of worker threads, since they wait for the storage and
// for password checks. Every request is bounded before a route sees it: its headers (count
// and size), its body (whatever its framing; encoded bodies are refused, nothing is ever
// inflated), the time it may take to arrive, and the connections one address may hold.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "server/http_router.h"

namespace lanjian::server {

// Five changes of prompts at their limits, with every character escaped, stay under this.
inline constexpr std::size_t kBodyLimit = std::size_t{2} * 1024 * 1024;

struct HttpLimits {
  std::size_t header_bytes = std::size_t{32} * 1024;  // the request line and every header, together
  std::size_t header_fields = 100;
  std::size_t body_bytes = kBodyLimit;
  // A keep-alive connection may wait this long for its next request.
  std::chrono::milliseconds idle = std::chrono::seconds(20);
  // From a request's first byte to its last: a 2 MiB push on a slow mobile link fits.
  std::chrono::milliseconds request = std::chrono::seconds(30);
  // Each piece of an answer must be taken by the client within this.
  std::chrono::milliseconds write = std::chrono::seconds(30);
  std::size_t connections = 10'000;
  // 0: no cap, for a server whose only peer is a trusted reverse proxy.
  std::size_t connections_per_address = 32;
  std::size_t threads = 16;
};

class HttpServer {
 public:
  HttpServer(const HttpRouter& router, const HttpLimits& limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  [[nodiscard]] Result<void> listen(const std::string& host, int port);
  // Serves until SIGINT or SIGTERM, or `stop`; the requests being served are finished first.
  void run();
  // From any thread.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lanjian::server
