#pragma once

// A stand-in for the service's update endpoint and its downloads on 127.0.0.1 at a free
// port: the endpoint gives the answer the test sets, downloads are served with Range, and
// the test can cut a download short or have the server ignore a Range. Every request is
// recorded with its Range header.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lanjian::testing {

class ReleaseServer {
 public:
  struct Seen {
    std::string path;
    std::string range;
  };

  ReleaseServer() {
    server_.set_keep_alive_max_count(1);
    server_.Get("/api/desktop/update/.*",
                [this](const httplib::Request& request, httplib::Response& response) {
                  std::lock_guard lock(mutex_);
                  seen_.push_back({request.path, ""});
                  response.status = check_status_;
                  if (!check_body_.empty()) response.set_content(check_body_, "application/json");
                });
    server_.Get("/download/(.*)",
                [this](const httplib::Request& request, httplib::Response& response) {
                  serve_download(request, response);
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ReleaseServer() {
    server_.stop();
    thread_.join();
  }
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] std::string download_url(const std::string& name) const {
    return url() + "/download/" + name;
  }

  // What the update endpoint answers from now on.
  void answer_check(int status, std::string body = {}) {
    std::lock_guard lock(mutex_);
    check_status_ = status;
    check_body_ = std::move(body);
  }
  void publish(const std::string& name, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(bytes);
  }
  // The next download sends this many bytes of its answer, then drops the connection.
  void cut_next_download_after(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    cut_after_ = bytes;
  }
  // Downloads answer 200 with the whole file, whatever Range they ask for.
  void ignore_ranges() {
    std::lock_guard lock(mutex_);
    ignore_ranges_ = true;
  }

  [[nodiscard]] std::vector<Seen> requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  [[nodiscard]] std::vector<Seen> downloads() {
    std::lock_guard lock(mutex_);
    std::vector<Seen> found;
    for (const Seen& seen : seen_) {
      if (seen.path.starts_with("/download/")) found.push_back(seen);
    }
    return found;
  }

 private:
  void serve_download(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    seen_.push_back({request.path, request.get_header_value("Range")});
    const auto found = files_.find(request.matches[1]);
    if (found == files_.end()) {
      response.status = 404;
      return;
    }
    // httplib answers a Range itself (206, or 416 beyond the end); forgetting the request's
    // ranges makes it answer with the whole file.
    if (ignore_ranges_) const_cast<httplib::Request&>(request).ranges.clear();
    if (cut_after_ == 0) {
      response.set_content(found->second, "application/octet-stream");
      return;
    }
    const std::size_t cut = std::exchange(cut_after_, 0);
    response.set_content_provider(
        found->second.size(), "application/octet-stream",
        [bytes = found->second, cut](std::size_t offset, std::size_t length,
                                     httplib::DataSink& sink) {
          const std::size_t sent = std::min(length, cut);
          sink.write(bytes.data() + offset, sent);
          return false;  // the connection ends here
        });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  int check_status_ = 204;
  std::string check_body_;
  std::map<std::string, std::string> files_;
  std::size_t cut_after_ = 0;
  bool ignore_ranges_ = false;
  std::vector<Seen> seen_;
};

}  // namespace lanjian::testing
