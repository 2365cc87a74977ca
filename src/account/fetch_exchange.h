#pragma once

// What the desktop program and its fetching helper (`lanjian-cli fetch`) say to each other:
// one request on the helper's standard input, and its outcome (the response, or the failure
// with its code and details, so that the program words it as its own) on standard output.
// Each field is a netstring ("5:hello,"), so bodies and headers pass byte for byte.

#include <string>
#include <string_view>

#include "account/http_client.h"
#include "base/language.h"
#include "base/result.h"

namespace lanjian {

struct FetchRequest {
  HttpRequest request;
  // The language the service's texts should come in (Accept-Language).
  Language language = Language::zh;
};

[[nodiscard]] std::string encode_fetch_request(const FetchRequest& fetch);
[[nodiscard]] Result<FetchRequest> decode_fetch_request(std::string_view text);

[[nodiscard]] std::string encode_fetch_outcome(const Result<HttpResponse>& outcome);
// The response, or the failure the helper met; a text that is no outcome fails too.
[[nodiscard]] Result<HttpResponse> decode_fetch_outcome(std::string_view text);

}  // namespace lanjian
