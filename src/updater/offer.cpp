#include "updater/offer.h"

#include "account/reason_phrase.h"
#include "base/json_value.h"
#include "base/semantic_version.h"
#include "protocol/error_wire.h"
#include "protocol/service_paths.h"

namespace lanjian {
namespace {

using simdjson::dom::element;

constexpr const char* kCheckFailed = "检查更新失败：";

// The service's own text of a refusal, when it sent one.
std::string service_error(const std::string& body) {
  simdjson::dom::parser parser;
  const auto parsed = parse_json(parser, body);
  if (!parsed) return {};
  const auto text = protocol::read_error(*parsed);
  if (!text) return {};
  return "：" + std::string(*text);
}

Result<std::string> text_member(element answer, const char* name) {
  std::string_view text;
  if (answer[name].get_string().get(text)) {
    return fail(std::string(kCheckFailed) + "服务的回答缺少文本字段 \"" + name + "\"");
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
  if (response.status == 204) return std::optional<Offer>();
  if (response.status != 200) {
    return fail(std::string(kCheckFailed) + "服务器返回 " + status_line(response.status) +
                service_error(response.body));
  }
  simdjson::dom::parser parser;
  const auto parsed = parse_json(parser, response.body);
  if (!parsed) return fail(std::string(kCheckFailed) + parsed.error());
  const element answer = *parsed;
  if (!answer.is_object()) return fail(std::string(kCheckFailed) + "服务的回答不是 JSON 对象");
  Offer offer;
  TRY_ASSIGN(offer.version, text_member(answer, "version"));
  TRY_ASSIGN(offer.url, text_member(answer, "url"));
  TRY_ASSIGN(offer.signature, text_member(answer, "signature"));
  std::string_view notes;
  if (!answer["notes"].get_string().get(notes)) offer.notes = std::string(notes);
  offer.manifest = response.body;

  const auto offered = parse_semantic_version(offer.version);
  if (!offered) {
    return fail(std::string(kCheckFailed) + "服务提供的版本 \"" + offer.version +
                "\" 不是语义化版本号");
  }
  const auto current = parse_semantic_version(current_version);
  if (current && precedence(*offered, *current) <= 0) {
    return fail(std::string(kCheckFailed) + "服务提供的版本 " + offer.version + " 不比当前版本 " +
                std::string(current_version) + " 新");
  }
  if (!web_address(offer.url)) {
    return fail(std::string(kCheckFailed) + "更新的下载地址不是 http(s) 地址");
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
  if (!response) return fail(std::string(kCheckFailed) + response.error());
  return read_offer(*response, current_version);
}

}  // namespace lanjian
