/*
 * Turns answers and error statuses into JSON responses. refusal maps a status to a message, refuse
 * turns that into an Answer, and send writes the Answer with no-store, giving error text in the
 * language preferred by the request's Accept-Language.
 */
#include "server/http_reply.h"

#include "protocol/error_wire.h"

namespace lanjian::server {
namespace {

// Any 4xx not listed here, such as 400 or 405, gets bad_request, and any 5xx gets internal.
Message message_of(int status) {
  switch (status) {
    case 404:
      return Message::not_found;
    case 408:
      return Message::request_timeout;
    case 413:
      return Message::body_too_large;
    case 415:
      return Message::encoded_body;
    case 416:
      return Message::range_not_satisfiable;
    case 431:
      return Message::headers_too_large;
    default:
      return status >= 500 ? Message::internal : Message::bad_request;
  }
}

}  // namespace

Language language_of(const HttpRequest& request) {
  return preferred_language(request.header("Accept-Language"));
}

std::string error_json(Message message, Language language) {
  return protocol::error_body(text(message, language));
}

void no_store(HttpResponse& response) {
  response.set_header("Cache-Control", "no-store");
}

void send(const HttpRequest& request, HttpResponse& response, const Answer& answer) {
  no_store(response);
  response.status = answer.status;
  // Retry-After is written only for a positive number of seconds.
  if (answer.retry_after_seconds > 0) {
    response.set_header("Retry-After", std::to_string(answer.retry_after_seconds));
  }
  // An error's text takes the place of the answer's body; a 204 gets neither a body nor a
  // Content-Type.
  if (answer.error) {
    response.set_content(error_json(*answer.error, language_of(request)), kJson);
  } else if (answer.status != 204) {
    response.set_content(answer.body, kJson);
  }
}

// The request is read only for its language, so the empty request made for a refusal yields the
// default language.
HttpResponse refusal(const HttpRequest& request, int status) {
  HttpResponse response;
  send(request, response, refuse(status, message_of(status)));
  return response;
}

void page_headers(HttpResponse& response, const std::string& policy) {
  response.set_header("Content-Security-Policy", policy);
  response.set_header("X-Frame-Options", "DENY");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("X-Content-Type-Options", "nosniff");
}

}  // namespace lanjian::server
