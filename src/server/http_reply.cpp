#include "server/http_reply.h"

#include "base/json_writer.h"

namespace lanjian::server {

Language language_of(const httplib::Request& request) {
  return preferred_language(request.get_header_value("Accept-Language"));
}

std::string error_json(Message message, Language language) {
  std::string body;
  JsonWriter writer(body);
  writer.begin_object();
  writer.key("error");
  writer.string(text(message, language));
  writer.end_object();
  return body;
}

void no_store(httplib::Response& response) {
  response.set_header("Cache-Control", "no-store");
}

void send(const httplib::Request& request, httplib::Response& response, const Answer& answer) {
  no_store(response);
  response.status = answer.status;
  if (answer.retry_after_seconds > 0) {
    response.set_header("Retry-After", std::to_string(answer.retry_after_seconds));
  }
  if (answer.error) {
    response.set_content(error_json(*answer.error, language_of(request)), kJson);
  } else if (answer.status != 204) {
    response.set_content(answer.body, kJson);
  }
}

void page_headers(httplib::Response& response, const std::string& policy) {
  response.set_header("Content-Security-Policy", policy);
  response.set_header("X-Frame-Options", "DENY");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("X-Content-Type-Options", "nosniff");
}

}  // namespace lanjian::server
