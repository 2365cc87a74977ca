#pragma once

// The process's one HTTP client. Every request has a total time limit; redirects are
// handed back to the caller unchanged. The transport is an interface so tests of the
// account code can stand in a fake service.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace lanjian {

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A shorter limit than the client's own for this request; zero keeps the client's.
  std::chrono::milliseconds time_limit{0};
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  [[nodiscard]] virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

class HttpClient final : public HttpTransport {
 public:
  static constexpr std::chrono::seconds kTotalLimit{30};

  [[nodiscard]] static Result<std::unique_ptr<HttpClient>> create(
      std::chrono::milliseconds total_limit = kTotalLimit);
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request) override;

 private:
  struct Shared;
  HttpClient(std::unique_ptr<Shared> shared, std::chrono::milliseconds total_limit);

  std::unique_ptr<Shared> shared_;
  std::chrono::milliseconds total_limit_;
};

}  // namespace lanjian
