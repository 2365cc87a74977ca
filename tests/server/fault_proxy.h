#pragma once

// An HTTP proxy between lanjian-cli devices and lanjian-servers that, while faults are on,
// spoils a seeded share of the requests the way networks and overloaded servers do: a late
// answer, an error answer the server never saw, an answer lost after the server acted on the
// request, a connection cut before the request got anywhere. Given several servers it is
// their load balancer too, sending each request to the next in turn.

#include <httplib.h>

#include <chrono>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lanjian::testing {

enum class Fault { none, delay, error_answer, gateway_page, answer_lost, cut_before };

class FaultProxy {
 public:
  FaultProxy(int server_port, std::uint64_t seed)
      : FaultProxy(std::vector<int>{server_port}, seed) {}
  FaultProxy(std::vector<int> server_ports, std::uint64_t seed)
      : server_ports_(std::move(server_ports)), random_(seed) {
    const auto forward = [this](const httplib::Request& request, httplib::Response& response) {
      serve(request, response);
    };
    proxy_.Get(".*", forward);
    proxy_.Post(".*", forward);
    port_ = proxy_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait in the backlog until the thread serves.
    thread_ = std::thread([this] { proxy_.listen_after_bind(); });
  }
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;
  ~FaultProxy() {
    proxy_.stop();
    thread_.join();
  }

  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void set_faults(bool on) {
    std::lock_guard lock(mutex_);
    faults_on_ = on;
  }

  // How often each fault was dealt, to show that a run tried them all.
  [[nodiscard]] std::map<Fault, int> dealt() const {
    std::lock_guard lock(mutex_);
    return dealt_;
  }

  // The status of each GET of `path` the servers answered, in order.
  [[nodiscard]] std::vector<int> get_statuses(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<int> statuses;
    for (const auto& [got, status] : gets_) {
      if (got == path) statuses.push_back(status);
    }
    return statuses;
  }

  // How many requests each server was sent, in the order of the ports given.
  [[nodiscard]] std::vector<int> sent_to() const {
    std::lock_guard lock(mutex_);
    return sent_to_;
  }

 private:
  Fault next_fault() {
    std::lock_guard lock(mutex_);
    if (!faults_on_) return Fault::none;
    // Half the requests go through untouched, so runs still make progress.
    static constexpr Fault kDeck[] = {Fault::none,         Fault::none,         Fault::none,
                                      Fault::none,         Fault::none,         Fault::delay,
                                      Fault::error_answer, Fault::gateway_page, Fault::answer_lost,
                                      Fault::answer_lost,  Fault::cut_before};
    const Fault fault = kDeck[random_() % std::size(kDeck)];
    ++dealt_[fault];
    return fault;
  }

  void serve(const httplib::Request& request, httplib::Response& response) {
    const Fault fault = next_fault();
    if (fault == Fault::cut_before) return cut(response);
    if (fault == Fault::error_answer) {
      response.status = 503;
      response.set_content(R"({"error":"维护中"})", "application/json");
      return;
    }
    if (fault == Fault::gateway_page) {
      response.status = 502;
      response.set_content("<html>Bad Gateway</html>", "text/html");
      return;
    }
    if (fault == Fault::delay) std::this_thread::sleep_for(std::chrono::milliseconds(200));

    httplib::Client server("127.0.0.1", next_server());
    server.set_read_timeout(10, 0);
    httplib::Headers headers;
    for (const char* name : {"Authorization", "Cookie", "Accept-Language", "If-None-Match"}) {
      if (request.has_header(name)) headers.emplace(name, request.get_header_value(name));
    }
    const auto answer = request.method == "POST"
                            ? server.Post(request.path.c_str(), headers, request.body,
                                          request.get_header_value("Content-Type").c_str())
                            : server.Get(request.target.c_str(), headers);
    if (answer && request.method == "GET") {
      std::lock_guard lock(mutex_);
      gets_.emplace_back(request.path, answer->status);
    }
    // The server has acted on the request by now; losing its answer is the hard case.
    if (!answer || fault == Fault::answer_lost) return cut(response);
    response.status = answer->status;
    for (const auto& [name, value] : answer->headers) {
      if (name == "Set-Cookie" || name == "Location" || name == "ETag") {
        response.headers.emplace(name, value);
      }
    }
    if (answer->status == 304) return;  // no body, as the server sent none
    response.set_content(answer->body, answer->get_header_value("Content-Type").c_str());
  }

  int next_server() {
    std::lock_guard lock(mutex_);
    sent_to_.resize(server_ports_.size());
    const std::size_t at = turn_++ % server_ports_.size();
    ++sent_to_[at];
    return server_ports_[at];
  }

  // Sends the status line and headers of a body that never comes, then drops the connection.
  static void cut(httplib::Response& response) {
    response.status = 200;
    response.set_content_provider(
        64, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  }

  std::vector<int> server_ports_;
  std::size_t turn_ = 0;
  std::vector<int> sent_to_;
  std::vector<std::pair<std::string, int>> gets_;
  int port_ = 0;
  httplib::Server proxy_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::mt19937_64 random_;
  bool faults_on_ = false;
  std::map<Fault, int> dealt_;
};

}  // namespace lanjian::testing
