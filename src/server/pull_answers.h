#pragma once

// The pull's answer for one signed-in account, whoever asks (a device, the library page):
// 304 while the asker holds the account's tag, else every prompt, compressed once per
// revision for all askers when the pull cache is on, streamed page by page when not.

#include <cstddef>
#include <optional>
#include <string>

#include "server/http_message.h"
#include "server/pull_cache.h"
#include "server/storage.h"

namespace lanjian::server {

class PullAnswers {
 public:
  // `cache_bytes`: the bytes of compressed answers kept (pull_cache.h); 0 keeps none.
  PullAnswers(Storage& storage, std::size_t cache_bytes);

  void answer(const HttpRequest& request, HttpResponse& response, const std::string& user);

 private:
  void cached(const HttpRequest& request, HttpResponse& response, const std::string& user,
              std::int64_t revision);

  Storage& storage_;
  std::optional<PullCache> cache_;
};

}  // namespace lanjian::server
