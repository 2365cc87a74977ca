#pragma once

// What the connection accepts of a request, in one place for the connection and the fuzz
// target: the parser's limits, the checks of a read header, and the request handed to the
// routes.

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>
#include <string>

#include "server/http_message.h"
#include "server/http_server.h"

namespace lanjian::server {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

void limit_parser(RequestParser& parser, const HttpLimits& limits);

// The status a parsing error is answered with (413, 431, 400), or 0 when the error is the
// connection's (closed, timed out) rather than the request's.
[[nodiscard]] int parse_error_status(const boost::system::error_code& error);

// The status a request whose header was read is refused with before its body is read (too
// many fields, a body in an encoding), or 0.
[[nodiscard]] int header_refusal(const RequestParser& parser, const HttpLimits& limits);

// The request as the routes read it (the parser's message is taken).
[[nodiscard]] HttpRequest to_request(RequestParser& parser, std::string remote_address);

// What is known of a refused request: its headers, for the refusal's language.
[[nodiscard]] HttpRequest refused_request(const RequestParser& parser);

}  // namespace lanjian::server
