#pragma once

// Answers in gzip for the clients that take it: a pulled library is repetitive JSON, and the
// application asks for every encoding its HTTP library reads.

#include "server/http_message.h"

namespace lanjian::server {

// Compresses `response` when `request` accepts gzip and the answer is text worth it (a
// streamed one piece by piece); a download, whose length and ranges are of the file, stays.
void encode_for(const HttpRequest& request, HttpResponse& response);

// The whole of `source`, compressed: an answer made once and sent many times (pull_cache.h).
[[nodiscard]] Result<std::string> gzip_whole(BodySource& source);

// Says that `response`'s body is gzip, chosen by the request's Accept-Encoding.
void mark_gzipped(HttpResponse& response);

}  // namespace lanjian::server
