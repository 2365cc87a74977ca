#pragma once

// A stand-in for the account service on 127.0.0.1 at a free port. Each route answers from
// a queue of scripted replies, then from its handler; every request is recorded.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lanjian::testing {

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // How long the service takes before it answers (cut short when the service stops).
  std::chrono::milliseconds delay{0};
  // Answers only once the test calls release() (or the service stops).
  bool held = false;
};

struct Seen {
  std::string method;
  std::string path;
  std::string authorization;
  std::string body;
  std::string accept_language;
};

inline Reply json_reply(std::string body, int status = 200) {
  return Reply{status, {}, std::move(body), {}};
}

// An answer to a push that settles every change it carried at the next revision.
inline Reply acknowledge_every_change(const Seen& push) {
  const nlohmann::json body = nlohmann::json::parse(push.body);
  nlohmann::json acknowledgements = nlohmann::json::array();
  for (nlohmann::json change : body["changes"]) {
    const std::string operation = change["operation_id"];
    for (const char* extra : {"operation_id", "base_revision", "purged"}) change.erase(extra);
    change["revision"] = change["revision"].get<std::int64_t>() + 1;
    acknowledgements.push_back({{"id", change["id"]},
                                {"operation_id", operation},
                                {"accepted", true},
                                {"prompt", change}});
  }
  return json_reply(nlohmann::json{{"acknowledgements", acknowledgements}}.dump());
}

inline Reply empty_pull(const Seen&) {
  return json_reply(R"({"changes":[],"protocol":2})");
}

class FakeService {
 public:
  using Handler = std::function<Reply(const Seen&)>;

  FakeService() {
    // One request per connection, so stopping never waits for an idle connection.
    server_.set_keep_alive_max_count(1);
    const auto serve = [this](const httplib::Request& request, httplib::Response& response) {
      answer(request, response);
    };
    server_.Get(".*", serve);
    server_.Post(".*", serve);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~FakeService() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // The base URL, without a trailing slash.
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The next request to `route` ("POST /api/prompts/sync") gets `reply`.
  void queue(const std::string& route, Reply reply) {
    std::lock_guard lock(mutex_);
    queued_[route].push_back(std::move(reply));
  }
  // Requests to `route` with nothing queued are answered by `handler`.
  void on(const std::string& route, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[route] = std::move(handler);
  }

  // Lets every held reply go, now and from now on.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_flag_ = true;
    }
    released_.notify_all();
  }
  // Waits until `count` requests have arrived; false when they do not within `patience`.
  [[nodiscard]] bool wait_for_requests(
      std::size_t count, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, patience, [&] { return seen_.size() >= count; });
  }

  [[nodiscard]] std::vector<Seen> requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  [[nodiscard]] std::vector<Seen> requests(const std::string& route) {
    std::lock_guard lock(mutex_);
    std::vector<Seen> matching;
    for (const Seen& seen : seen_) {
      if (seen.method + " " + seen.path == route) matching.push_back(seen);
    }
    return matching;
  }

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    const Seen seen{request.method, request.path, request.get_header_value("Authorization"),
                    request.body, request.get_header_value("Accept-Language")};
    const std::string route = seen.method + " " + seen.path;
    Reply reply{404, {}, R"({"error":"no such route"})", {}};
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(seen);
      arrived_.notify_all();
      if (auto& waiting = queued_[route]; !waiting.empty()) {
        reply = std::move(waiting.front());
        waiting.pop_front();
      } else if (const auto found = handlers_.find(route); found != handlers_.end()) {
        handler = found->second;
      }
    }
    // Outside the lock: a handler may look at the requests or change the test's state.
    if (handler) reply = handler(seen);
    if (reply.delay.count() > 0) {
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, reply.delay, [this] { return stopping_; });
    }
    if (reply.held) {
      std::unique_lock lock(mutex_);
      released_.wait(lock, [this] { return stopping_ || released_flag_; });
    }
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    response.body = reply.body;
    if (!reply.body.empty()) response.set_header("Content-Type", "application/json");
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::condition_variable arrived_;
  bool stopping_ = false;
  bool released_flag_ = false;
  std::map<std::string, std::deque<Reply>> queued_;
  std::map<std::string, Handler> handlers_;
  std::vector<Seen> seen_;
};

}  // namespace lanjian::testing
