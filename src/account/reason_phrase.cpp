/*
 * Gives the standard reason phrase of an HTTP status by a binary search in a table sorted by code,
 * and builds a status line from the code and that phrase.
 */
#include "account/reason_phrase.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace lanjian {
namespace {

// In ascending order of the code, for the binary search below.
constexpr std::pair<long, std::string_view> kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

// lower_bound finds the first entry whose code is not below status, so the table must stay in
// ascending order. For 503 it lands on 503 and returns "Service Unavailable". For 509 it lands on
// 510, whose code differs, so the answer is empty.
std::string_view reason_phrase(long status) {
  const auto found =
      std::lower_bound(std::begin(kPhrases), std::end(kPhrases), status,
                       [](const auto& entry, long code) { return entry.first < code; });
  // Past the end means status is above 511, as 599 is.
  if (found == std::end(kPhrases) || found->first != status) return {};
  return found->second;
}

// The phrase follows after one space only when there is one. 404 gives "404 Not Found", and a code
// without a phrase, such as 99, stays bare digits.
std::string status_line(long status) {
  std::string line = std::to_string(status);
  if (const std::string_view reason = reason_phrase(status); !reason.empty()) {
    line += " " + std::string(reason);
  }
  return line;
}

}  // namespace lanjian
