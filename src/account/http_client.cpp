#include "account/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

#include "account/curl_handles.h"
#include "base/text.h"

namespace lanjian {
namespace {

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::size_t append_header(char* data, std::size_t size, std::size_t count, void* target) {
  auto* response = static_cast<HttpResponse*>(target);
  std::string_view line(data, size * count);
  // A new status line (after an interim 100 response) starts a fresh header set.
  if (line.starts_with("HTTP/")) response->headers.clear();
  if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name = ascii_lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    response->headers.emplace_back(std::move(name), std::string(value));
  }
  return size * count;
}

// curl takes the lock of one kind of shared data while it holds another's, so each kind has
// its own mutex; one mutex for all of them deadlocks the first request.
using ShareMutexes = std::array<std::mutex, CURL_LOCK_DATA_LAST>;

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* mutexes) {
  (*static_cast<ShareMutexes*>(mutexes))[data].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* mutexes) {
  (*static_cast<ShareMutexes*>(mutexes))[data].unlock();
}

}  // namespace

// One share handle keeps the DNS cache and TLS sessions common to every request, which is
// what makes the per-request handles one client. The connection cache stays with each
// handle: curl does not support sharing connections between concurrent threads, and the
// client serves several tasks at once. The handle is made by the first request, so that a
// process that never sends one never loads libcurl.
struct HttpClient::Shared {
  ShareMutexes mutexes;
  std::once_flag made;
  const CurlFunctions* curl = nullptr;
  CURLSH* share = nullptr;
  std::optional<Failure> failure;

  ~Shared() {
    if (share) curl->share_cleanup(share);
  }

  Result<void> make() {
    TRY_ASSIGN(curl, curl_functions());
    share = curl->share_init();
    if (!share) return fail_text("curl_share_init failed");
    curl->share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share);
    curl->share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl->share_setopt(share, CURLSHOPT_USERDATA, &mutexes);
    curl->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return {};
  }

  // The same answer to every request: the handle, or why there is none.
  Result<void> ready() {
    std::call_once(made, [this] {
      if (Result<void> made_now = make(); !made_now) failure = made_now.error();
    });
    if (failure) return *failure;
    return {};
  }
};

std::unique_ptr<HttpClient> HttpClient::create(std::chrono::milliseconds total_limit) {
  return std::unique_ptr<HttpClient>(new HttpClient(std::make_unique<Shared>(), total_limit));
}

HttpClient::HttpClient(std::unique_ptr<Shared> shared, std::chrono::milliseconds total_limit)
    : shared_(std::move(shared)), total_limit_(total_limit) {}

HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  TRY(shared_->ready());
  const CurlFunctions& curl = *shared_->curl;
  CurlEasy easy(curl.easy_init(), CurlRelease{&curl});
  if (!easy) return fail_text("curl_easy_init failed");
  CurlList headers(nullptr, CurlRelease{&curl});
  std::vector<std::pair<std::string, std::string>> fields = request.headers;
  fields.emplace_back("Accept-Language", accept_language(language_));
  for (const auto& [name, value] : fields) {
    const std::string line = name + ": " + value;
    curl_slist* extended = curl.slist_append(headers.get(), line.c_str());
    if (!extended) return fail_text("curl_slist_append failed");
    (void)headers.release();
    headers.reset(extended);
  }

  HttpResponse response;
  CURL* h = easy.get();
  curl.set(h, CURLOPT_URL, request.url.c_str());
  curl.set(h, CURLOPT_SHARE, shared_->share);
  const auto limit =
      request.time_limit.count() > 0 ? std::min(request.time_limit, total_limit_) : total_limit_;
  curl.set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl.set(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl.set(h, CURLOPT_NOSIGNAL, 1L);
  // A pulled library is repetitive JSON: offer every encoding curl can decode (gzip among
  // them); curl decodes the answer before the body is read.
  curl.set(h, CURLOPT_ACCEPT_ENCODING, "");
  curl.set(h, CURLOPT_HTTPHEADER, headers.get());
  curl.set(h, CURLOPT_WRITEFUNCTION, append_body);
  curl.set(h, CURLOPT_WRITEDATA, &response.body);
  curl.set(h, CURLOPT_HEADERFUNCTION, append_header);
  curl.set(h, CURLOPT_HEADERDATA, &response);
  if (request.method == "POST") {
    curl.set(h, CURLOPT_POST, 1L);
    curl.set(h, CURLOPT_POSTFIELDS, request.body.data());
    curl.set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl.set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  if (const CURLcode code = curl.easy_perform(h); code != CURLE_OK) {
    return transfer_failure(curl, code);
  }
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

Failure transfer_failure(const CurlFunctions& curl, int code) {
  const auto curl_code = static_cast<CURLcode>(code);
  std::string text = curl.easy_strerror(curl_code);
  switch (curl_code) {
    case CURLE_OPERATION_TIMEDOUT:
      return fail(ErrorCode::network_timeout, std::move(text));
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return fail(ErrorCode::network_unreachable, std::move(text));
    default:
      return fail(ErrorCode::network_failed, std::move(text));
  }
}

}  // namespace lanjian
