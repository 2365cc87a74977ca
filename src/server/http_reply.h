#pragma once

// How every route writes its answer: JSON with the error text in the request's language, and
// the headers the service's pages share.

#include <string>

#include "server/answer.h"
#include "server/http_message.h"
#include "server/messages.h"

namespace lanjian::server {

inline constexpr const char* kJson = "application/json";
inline constexpr const char* kHtml = "text/html; charset=utf-8";

[[nodiscard]] Language language_of(const HttpRequest& request);

// {"error": the message's text in `language`}.
[[nodiscard]] std::string error_json(Message message, Language language);

void no_store(HttpResponse& response);

// The answer's status with its JSON body or its error text, never stored by a cache; a 204
// carries no body.
void send(const HttpRequest& request, HttpResponse& response, const Answer& answer);

// The service's answer for an error `status` that no route wrote (no route, a request the
// connection refused): its JSON error text.
[[nodiscard]] HttpResponse refusal(const HttpRequest& request, int status);

// A page's security headers: `policy`, no framing, no referrer, no guessing of the type.
void page_headers(HttpResponse& response, const std::string& policy);

}  // namespace lanjian::server
