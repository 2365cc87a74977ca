/*
 * Encodes and decodes the messages between the desktop program and its fetching helper: a request,
 * and an outcome that is either a response or a failure. Each message is a run of netstrings
 * written by put in a fixed order, starting with a tag naming its kind. Each decoder reads the
 * same order through Fields, where every read after the first bad one fails, and checks once at
 * the end.
 */
#include "account/fetch_exchange.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

namespace lanjian {
namespace {

// The first field of each message: a helper of another build fails clearly rather than
// reading fields that mean something else.
constexpr std::string_view kRequestTag = "lanjian-fetch-request-1";
constexpr std::string_view kResponseTag = "lanjian-fetch-response-1";
constexpr std::string_view kFailureTag = "lanjian-fetch-failure-1";

// Writes length, colon, bytes and comma: "hi" becomes "2:hi,", and an empty field becomes "0:,".
void put(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
  out += ',';
}

// A number travels as its decimal text in a netstring: -5 becomes "2:-5,".
void put(std::string& out, std::int64_t number) {
  put(out, std::to_string(number));
}

// A count field, then name and value for each pair: the one pair ("a", "b") becomes
// "1:1,1:a,1:b,".
void put_pairs(std::string& out, const std::vector<std::pair<std::string, std::string>>& pairs) {
  put(out, static_cast<std::int64_t>(pairs.size()));
  for (const auto& [name, value] : pairs) {
    put(out, name);
    put(out, value);
  }
}

// Reads the fields of one message in order; the first one missing or malformed makes every
// later read fail, so a decoder checks once, at the end.
class Fields {
 public:
  explicit Fields(std::string_view text) : rest_(text) {}

  // Trace for "2:hi,x": the length is 2, and the colon follows it. Four bytes remain from the
  // colon on, and the comma sits at after[3], so the field is "hi", five bytes are removed and "x"
  // is left. A missing length, colon or comma, or a field longer than what remains, fails and
  // gives an empty field.
  std::string_view text() {
    std::size_t length = 0;
    const char* end = rest_.data() + rest_.size();
    const auto [after, error] = std::from_chars(rest_.data(), end, length);
    if (!good_ || error != std::errc{} || after == end || *after != ':' ||
        static_cast<std::size_t>(end - after) < length + 2 || after[length + 1] != ',') {
      good_ = false;
      return {};
    }
    const std::string_view field(after + 1, length);
    rest_.remove_prefix(static_cast<std::size_t>(after - rest_.data()) + length + 2);
    return field;
  }

  // The whole field must be an integer with an optional minus sign: "12x", or the empty field of a
  // failed read, clears good_.
  std::int64_t number() {
    const std::string_view field = text();
    std::int64_t value = 0;
    const auto [after, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc{} || after != field.data() + field.size()) good_ = false;
    return value;
  }

  // A count of items that each take at least one more field: never more than could follow.
  std::size_t count() {
    const std::int64_t value = number();
    // Each counted item needs at least one more byte, so a count above the bytes left is refused
    // before pairs() sizes a vector by it.
    if (value < 0 || static_cast<std::uint64_t>(value) > rest_.size()) {
      good_ = false;
      return 0;
    }
    return static_cast<std::size_t>(value);
  }

  std::vector<std::pair<std::string, std::string>> pairs() {
    // After a failure, text() gives empty strings, so the pairs still fill and the failure shows
    // only in complete().
    std::vector<std::pair<std::string, std::string>> read(count());
    for (auto& [name, value] : read) {
      name = text();
      value = text();
    }
    return read;
  }

  void expect(std::string_view tag) {
    if (text() != tag) good_ = false;
  }

  // Whether every field was read well and nothing follows them.
  [[nodiscard]] bool complete() const { return good_ && rest_.empty(); }

 private:
  std::string_view rest_;
  bool good_ = true;
};

// Every language other than en is written as zh.
std::string_view language_name(Language language) {
  return language == Language::en ? "en" : "zh";
}

// Maps a received number back to an ErrorCode by searching all_error_codes; a number that matches
// none gives nothing.
std::optional<ErrorCode> error_code(std::int64_t number) {
  const auto& codes = all_error_codes();
  const auto found = std::find_if(codes.begin(), codes.end(), [number](ErrorCode code) {
    return static_cast<std::int64_t>(code) == number;
  });
  if (found == codes.end()) return std::nullopt;
  return *found;
}

Failure malformed(std::string_view what) {
  return fail_text("the fetching helper's " + std::string(what) + " is malformed");
}

}  // namespace

std::string encode_fetch_request(const FetchRequest& fetch) {
  const HttpRequest& request = fetch.request;
  std::string out;
  put(out, kRequestTag);
  put(out, request.method);
  put(out, request.url);
  put_pairs(out, request.headers);
  put(out, request.body);
  put(out, static_cast<std::int64_t>(request.time_limit.count()));
  put(out, language_name(fetch.language));
  return out;
}

Result<FetchRequest> decode_fetch_request(std::string_view text) {
  Fields fields(text);
  fields.expect(kRequestTag);
  FetchRequest fetch;
  HttpRequest& request = fetch.request;
  request.method = fields.text();
  request.url = fields.text();
  request.headers = fields.pairs();
  request.body = fields.text();
  request.time_limit = std::chrono::milliseconds(fields.number());
  const std::string_view language = fields.text();
  // All fields are read before this one check. A negative limit, or a language other than zh or
  // en, rejects the request like a broken field.
  if (!fields.complete() || request.time_limit.count() < 0 ||
      (language != "zh" && language != "en")) {
    return malformed("request");
  }
  fetch.language = language == "en" ? Language::en : Language::zh;
  return fetch;
}

std::string encode_fetch_outcome(const Result<HttpResponse>& outcome) {
  std::string out;
  if (outcome) {
    put(out, kResponseTag);
    put(out, outcome->status);
    put_pairs(out, outcome->headers);
    put(out, outcome->body);
    return out;
  }
  const Failure& failure = outcome.error();
  put(out, kFailureTag);
  put(out, static_cast<std::int64_t>(failure.code));
  put(out, failure.detail);
  put(out, failure.against);
  put(out, failure.system_error);
  put(out, static_cast<std::int64_t>(failure.around.size()));
  for (const ErrorCode step : failure.around) put(out, static_cast<std::int64_t>(step));
  return out;
}

Result<HttpResponse> decode_fetch_outcome(std::string_view text) {
  Fields fields(text);
  const std::string_view tag = fields.text();
  // The tag picks the shape: a response's fields or a failure's. Any other tag fails as a
  // malformed answer.
  if (tag == kResponseTag) {
    HttpResponse response;
    response.status = static_cast<long>(fields.number());
    response.headers = fields.pairs();
    response.body = fields.text();
    if (!fields.complete()) return malformed("response");
    return response;
  }
  if (tag != kFailureTag) return malformed("answer");
  // An unknown code does not stop the reads; it rejects the message only after the remaining
  // fields are read.
  const auto code = error_code(fields.number());
  std::string detail(fields.text());
  std::string against(fields.text());
  Failure failure = fail(code.value_or(ErrorCode::text), std::move(detail), std::move(against));
  failure.system_error = static_cast<int>(fields.number());
  // The count bounds the loop; one unknown step code rejects the failure at once.
  for (std::size_t steps = fields.count(); steps > 0; --steps) {
    const auto step = error_code(fields.number());
    if (!step) return malformed("failure");
    failure.around.push_back(*step);
  }
  if (!code || !fields.complete()) return malformed("failure");
  return failure;
}

}  // namespace lanjian
