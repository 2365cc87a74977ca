#pragma once

// Requests sent by a short-lived helper process (`lanjian-cli fetch`) rather than by this
// one. A TLS stack, once loaded, stays mapped for the life of the process (OpenSSL keeps
// itself loaded), and a desktop program that only checks for an update now and then should
// not carry it all day: the helper loads it, sends one request and ends.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>

#include "account/http_client.h"
#include "base/language.h"

namespace lanjian {

class ChildFetchTransport final : public HttpTransport {
 public:
  // How long past the request's own time limit (which the helper keeps) it may take to start
  // and answer.
  static constexpr std::chrono::milliseconds kMargin{10'000};

  // `language` is read at each request, as the process's own client follows the setting.
  ChildFetchTransport(std::filesystem::path helper, const std::atomic<Language>& language,
                      std::chrono::milliseconds margin = kMargin);

  // The helper's outcome: its response, or the failure it met (worded as this process's
  // own); a helper that cannot start, ends without an answer or outlives the request's time
  // limit by a margin (it is then killed) fails here.
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request) override;

 private:
  std::filesystem::path helper_;
  const std::atomic<Language>& language_;
  std::chrono::milliseconds margin_;
};

// The name of the helper, installed beside the desktop program.
inline constexpr const char* kFetchHelper = "lanjian-cli";

// A transport through the helper beside `program` (in its folder), or null when there is no
// helper there that can be run.
[[nodiscard]] std::unique_ptr<ChildFetchTransport> fetch_helper_beside(
    const std::filesystem::path& program, const std::atomic<Language>& language);

}  // namespace lanjian
