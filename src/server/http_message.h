#pragma once

// A request as the routes see it, read whole and checked against the limits by the
// connection before any route runs, and the answer a route gives. Nothing here knows the
// network library: routes are plain functions from one to the other.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/form_urlencoded.h"
#include "server/body_source.h"

namespace lanjian::server {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string path;  // percent-decoded, without the query
  FormPairs query;
  HeaderList headers;
  std::string body;
  std::string remote_address;
  std::vector<std::string> matches;  // what a route's pattern captured from the path

  // The first value of the header `name` (any case), empty when it is missing.
  [[nodiscard]] std::string_view header(std::string_view name) const;
  [[nodiscard]] bool has_header(std::string_view name) const;
  // The value of the cookie `name` of the Cookie header, empty when it is missing.
  [[nodiscard]] std::string cookie(std::string_view name) const;
  // The fields of an application/x-www-form-urlencoded body.
  [[nodiscard]] FormPairs form() const;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
  // When set, the body comes from here instead of `body`: with `stream_length` as its
  // Content-Length when known, chunked otherwise.
  std::shared_ptr<BodySource> stream;
  std::optional<std::uint64_t> stream_length;

  void set_header(std::string name, std::string value);
  void set_content(std::string content, std::string_view type);
  [[nodiscard]] std::string_view header(std::string_view name) const;
};

// Whether an If-None-Match value (`held`: a list of entity tags, or "*") names `tag`, compared
// weakly (a W/ prefix on either side is ignored), as a GET's condition is.
[[nodiscard]] bool tag_matches(std::string_view held, std::string_view tag);

// Whether a request that asks for `encodings` (its Accept-Encoding) takes gzip.
[[nodiscard]] bool accepts_gzip(std::string_view encodings);

}  // namespace lanjian::server
