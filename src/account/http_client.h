#pragma once

// The process's one HTTP client. Every request has a total time limit; redirects are
// handed back to the caller unchanged. The transport is an interface so tests of the
// account code can stand in a fake service.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/language.h"
#include "base/result.h"

namespace lanjian {

struct CurlFunctions;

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
  // The language the service's texts should come in, from the next request on; a transport
  // that reaches no service of ours (a test's) has nothing to tell.
  virtual void set_language(Language /*language*/) {}
};

class HttpClient final : public HttpTransport {
 public:
  static constexpr std::chrono::seconds kTotalLimit{30};

  // Nothing can fail here: libcurl is opened, and its handle made, by the first request.
  [[nodiscard]] static std::unique_ptr<HttpClient> create(
      std::chrono::milliseconds total_limit = kTotalLimit);
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Every request asks the service to answer in the reader's language (Accept-Language),
  // the interface's setting, which may change between requests.
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request) override;
  void set_language(Language language) override { language_ = language; }

 private:
  struct Shared;
  HttpClient(std::unique_ptr<Shared> shared, std::chrono::milliseconds total_limit);

  std::unique_ptr<Shared> shared_;
  std::chrono::milliseconds total_limit_;
  std::atomic<Language> language_ = Language::zh;
};

// The failure of a transfer that ended with `code`: the words say what a person can act on,
// curl's own text goes to the log.
[[nodiscard]] Failure transfer_failure(const CurlFunctions& curl, int code);

}  // namespace lanjian
