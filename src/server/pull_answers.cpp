#include "server/pull_answers.h"

#include "protocol/service_paths.h"
#include "server/answer_encoding.h"
#include "server/http_reply.h"
#include "server/sync.h"

namespace lanjian::server {
namespace {

void pull_headers(HttpResponse& response, const std::string& tag) {
  no_store(response);
  response.set_header(std::string(protocol::kPullTagHeader), tag);
}

}  // namespace

PullAnswers::PullAnswers(Storage& storage, std::size_t cache_bytes) : storage_(storage) {
  if (cache_bytes > 0) cache_.emplace(cache_bytes);
}

void PullAnswers::answer(const HttpRequest& request, HttpResponse& response,
                         const std::string& user) {
  // Read before the prompts, so the answer is at least as new as the tag it carries.
  const auto revision = storage_.account_revision(user);
  if (!revision) return send(request, response, storage_failure(revision.error()));
  const std::string tag = pull_tag(*revision);
  if (tag_matches(request.header(protocol::kHeldTagHeader), tag)) {
    // The asker holds the library as it stands: no body, nothing read.
    pull_headers(response, tag);
    response.status = 304;
    return;
  }
  if (cache_ && accepts_gzip(request.header("Accept-Encoding"))) {
    return cached(request, response, user, *revision);
  }
  auto body = server::pull(storage_, user, kPullPage);
  if (!body) return send(request, response, storage_failure(body.error()));
  pull_headers(response, tag);
  response.set_header("Content-Type", kJson);
  response.stream = std::move(*body);
}

// The compressed answer made once for every asker of the account that pulls this revision.
void PullAnswers::cached(const HttpRequest& request, HttpResponse& response,
                         const std::string& user, std::int64_t revision) {
  const auto kept = cache_->answer(user, revision, [&]() -> Result<std::string> {
    TRY_ASSIGN(auto body, server::pull(storage_, user, kWholePullPage));
    return gzip_whole(*body);
  });
  if (!kept) return send(request, response, storage_failure(kept.error()));
  pull_headers(response, pull_tag(kept->revision));
  response.set_content(*kept->body, kJson);
  mark_gzipped(response);
}

}  // namespace lanjian::server
