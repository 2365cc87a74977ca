/*
 * Builds the update endpoint's address and turns its HTTP answer into an optional Offer.
 * check_for_update sends one GET with a time limit and hands the response to read_offer.
 * read_offer maps 204 to no offer, any other non-200 status to the service's refusal, and a 200
 * body to a validated Offer. Every failure is wrapped by check_failed under update_check_failed,
 * with the cause inside.
 */
#include "updater/offer.h"

#include "base/json_value.h"
#include "base/semantic_version.h"
#include "protocol/error_wire.h"
#include "protocol/service_paths.h"

namespace lanjian {
namespace {

using simdjson::dom::element;

// The service's refusal, with its own words ({"error": ...}, in the reader's language) when
// it sent them.
Failure refusal(const HttpResponse& response) {
  simdjson::dom::parser parser;
  const auto parsed = parse_json(parser, response.body);
  const std::string status = std::to_string(response.status);
  // A body that is not JSON, or that carries no error text, falls back to reporting the bare
  // status.
  const auto text = parsed ? protocol::read_error(*parsed) : std::nullopt;
  if (!text) return fail(ErrorCode::server_answered, status);
  return fail(ErrorCode::server_refused, status, std::string(*text));
}

Failure check_failed(Failure cause) {
  return within(ErrorCode::update_check_failed, std::move(cause));
}

Result<std::string> text_member(element answer, const char* name) {
  std::string_view text;
  // get returns an error when the member is missing or is not a string, and both cases end here.
  if (answer[name].get_string().get(text)) {
    return check_failed(fail(ErrorCode::offer_missing_field, name));
  }
  return std::string(text);
}

bool web_address(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

}  // namespace

std::string update_check_url(std::string_view service, std::string_view arch,
                             std::string_view current_version) {
  std::string url(service);
  url += protocol::kUpdatePath;
  url += kUpdateTarget;
  url += '/';
  url += arch;
  url += '/';
  url += current_version;
  return url;
}

Result<std::optional<Offer>> read_offer(const HttpResponse& response,
                                        std::string_view current_version) {
  // 204 is tested first because it is a success with no body to parse.
  if (response.status == 204) return std::optional<Offer>();
  if (response.status != 200) {
    return check_failed(refusal(response));
  }
  simdjson::dom::parser parser;
  const auto parsed = parse_json(parser, response.body);
  if (!parsed) return check_failed(parsed.error());
  const element answer = *parsed;
  if (!answer.is_object()) return check_failed(fail(ErrorCode::offer_not_object));
  Offer offer;
  TRY_ASSIGN(offer.version, text_member(answer, "version"));
  TRY_ASSIGN(offer.url, text_member(answer, "url"));
  TRY_ASSIGN(offer.signature, text_member(answer, "signature"));
  std::string_view notes;
  // notes is optional: when it is absent or not a string, the field stays empty.
  if (!answer["notes"].get_string().get(notes)) offer.notes = std::string(notes);
  offer.manifest = response.body;

  const auto offered = parse_semantic_version(offer.version);
  if (!offered) {
    return check_failed(fail(ErrorCode::offer_bad_version, offer.version));
  }
  const auto current = parse_semantic_version(current_version);
  // A current version that does not parse skips this comparison, so any well-formed offer passes.
  // A precedence of 0 counts as not newer, so 1.2.0 offered to 1.2.0 is refused.
  if (current && precedence(*offered, *current) <= 0) {
    return check_failed(
        fail(ErrorCode::offer_not_newer, offer.version, std::string(current_version)));
  }
  if (!web_address(offer.url)) {
    return check_failed(fail(ErrorCode::offer_bad_url));
  }
  return std::optional<Offer>(std::move(offer));
}

Result<std::optional<Offer>> check_for_update(HttpTransport& http, std::string_view service,
                                              std::string_view arch,
                                              std::string_view current_version,
                                              std::chrono::milliseconds time_limit) {
  HttpRequest request{"GET", update_check_url(service, arch, current_version), {}, ""};
  request.time_limit = time_limit;
  auto response = http.send(request);
  if (!response) return check_failed(response.error());
  return read_offer(*response, current_version);
}

}  // namespace lanjian
