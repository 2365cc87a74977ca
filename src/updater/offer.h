#pragma once

// The service's update endpoint: asking it for an update, and reading its answer (204:
// nothing newer; 200: the newest release that has a portable build for this system).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "account/http_client.h"
#include "base/result.h"

namespace lanjian {

// The operating system as the service names it.
inline constexpr std::string_view kUpdateTarget = "linux";

struct Offer {
  std::string version;
  std::string notes;
  std::string url;        // where the portable build is downloaded
  std::string signature;  // the whole text of its .minisig file
  std::string manifest;   // the endpoint's JSON object, as it came
};

// service + "/api/desktop/update/{target}/{arch}/{current_version}".
[[nodiscard]] std::string update_check_url(std::string_view service, std::string_view arch,
                                           std::string_view current_version);

// The offer of an answer, nothing for 204, or the reason it cannot be taken. An offer must
// name a semantic version newer than `current_version` (an older release, even when signed,
// is never installed over a newer one) and an http(s) address.
[[nodiscard]] Result<std::optional<Offer>> read_offer(const HttpResponse& response,
                                                      std::string_view current_version);

// Asks the endpoint, waiting at most `time_limit` for the whole answer.
[[nodiscard]] Result<std::optional<Offer>> check_for_update(HttpTransport& http,
                                                            std::string_view service,
                                                            std::string_view arch,
                                                            std::string_view current_version,
                                                            std::chrono::milliseconds time_limit);

}  // namespace lanjian
