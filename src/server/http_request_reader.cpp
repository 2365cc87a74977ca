/*
 * Applies the service's rules to Beast's request parser. limit_parser sets the size caps before
 * reading, and header_refusal and parse_error_status turn problems into statuses. to_request, or
 * refused_request, then turns the parser's state into the request the routes or the refusal read.
 */
#include "server/http_request_reader.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

namespace lanjian::server {
namespace {

namespace http = boost::beast::http;

// Fields keep the order and the repeats in which they arrived, with names as the client wrote
// them.
HeaderList headers_of(const http::request<http::string_body>& message) {
  HeaderList headers;
  for (const auto& field : message) {
    headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return headers;
}

}  // namespace

void limit_parser(RequestParser& parser, const HttpLimits& limits) {
  parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
  parser.body_limit(static_cast<std::uint64_t>(limits.body_bytes));
}

int parse_error_status(const boost::system::error_code& error) {
  if (error == http::error::body_limit) return 413;
  // buffer_overflow comes from the connection's read buffer filling up before the header ended.
  if (error == http::error::header_limit || error == http::error::buffer_overflow) return 431;
  // A client that closed before or within a request has nothing left to hear.
  if (error == http::error::end_of_stream || error == http::error::partial_message) return 0;
  // Any other error of Beast's HTTP category, such as a bad method, target or field, gets 400.
  // Errors of other categories, such as socket failures or cancellation, give 0.
  if (error.category() == make_error_code(http::error::bad_method).category()) return 400;
  return 0;
}

int header_refusal(const RequestParser& parser, const HttpLimits& limits) {
  const auto& message = parser.get();
  // Every field is counted, repeats included.
  if (static_cast<std::size_t>(std::distance(message.begin(), message.end())) >
      limits.header_fields) {
    return 431;
  }
  // No client of this service compresses what it sends; inflating is how a small request
  // becomes a large one, so an encoded body is refused unread.
  const auto encoding = message[http::field::content_encoding];
  if (!encoding.empty() && !boost::beast::iequals(encoding, "identity")) return 415;
  return 0;
}

HttpRequest to_request(RequestParser& parser, std::string remote_address) {
  // The message is moved out of the parser, which therefore cannot be read again afterwards.
  auto message = parser.release();
  HttpRequest request;
  request.method = std::string(message.method_string());
  const std::string_view target(message.target().data(), message.target().size());
  // The target is split at the first '?': "/download/?lang=en" gives the path "/download/" and the
  // query "lang=en".
  const auto question = target.find('?');
  request.path = percent_decode(target.substr(0, question));
  if (question != std::string_view::npos) request.query = form_decode(target.substr(question + 1));
  request.headers = headers_of(message);
  request.body = std::move(message.body());
  request.remote_address = std::move(remote_address);
  return request;
}

HttpRequest refused_request(const RequestParser& parser) {
  HttpRequest request;
  // Before the header is complete there are no headers to copy, so the refusal falls back to the
  // default language.
  if (parser.is_header_done()) request.headers = headers_of(parser.get());
  return request;
}

}  // namespace lanjian::server
