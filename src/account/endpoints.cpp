/*
 * Builds the requests the core sends the account service: each URL is the service text with a
 * protocol path appended, and each request carries its method, headers and body for an
 * HttpTransport to send. Only the sign-in page URL involves libcurl, whose URL parser checks the
 * built text before it is returned. The other builders cannot fail.
 */
#include "account/endpoints.h"

#include <memory>

#include "account/curl_handles.h"
#include "base/form_urlencoded.h"
#include "protocol/exchange_wire.h"

namespace lanjian {
namespace {

// Plain concatenation: no slash is added or removed between the service and the path.
std::string endpoint(std::string_view service, std::string_view path) {
  return std::string(service) + std::string(path);
}

std::pair<std::string, std::string> bearer(std::string_view session) {
  return {"authorization", protocol::bearer_authorization(session)};
}

const std::pair<std::string, std::string> kJsonBody{"content-type", "application/json"};

}  // namespace

Result<std::string> sign_in_page_url(std::string_view service, std::string_view state) {
  const std::string url =
      endpoint(service, protocol::kSignInPagePath) + "?return=" +
      form_encode(protocol::sign_in_return_prefix(bundle::kUrlScheme) + std::string(state));
  // Opens libcurl on first use; when it cannot be opened, that failure is returned instead of a
  // URL.
  TRY_ASSIGN(const CurlFunctions* curl, curl_functions());
  const CurlUrl parsed(curl->url(), CurlRelease{curl});
  if (!parsed) return fail_text("curl_url failed");
  if (const CURLUcode code = curl->url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0)) {
    return fail_text(curl->url_strerror(code));
  }
  // The text as built is returned, not the parser's form of it; the parse only decides success.
  return url;
}

HttpRequest exchange_request(std::string_view service, std::string_view token) {
  return HttpRequest{"POST",
                     endpoint(service, protocol::kExchangePath),
                     {kJsonBody},
                     protocol::exchange_body(token)};
}

HttpRequest push_request(std::string_view service, std::string_view session, std::string body) {
  return HttpRequest{"POST",
                     endpoint(service, protocol::kSyncPath),
                     {bearer(session), kJsonBody},
                     std::move(body)};
}

HttpRequest pull_request(std::string_view service, std::string_view session,
                         std::string_view held_tag) {
  HttpRequest request{"GET", endpoint(service, protocol::kSyncPath), {bearer(session)}, ""};
  // An empty tag adds no header at all, rather than an empty one.
  if (!held_tag.empty()) {
    request.headers.emplace_back(protocol::kHeldTagHeader, held_tag);
  }
  return request;
}

HttpRequest sign_out_request(std::string_view service, std::string_view session) {
  return HttpRequest{"POST", endpoint(service, protocol::kSignOutPath), {bearer(session)}, ""};
}

}  // namespace lanjian
