#include "updater/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include "account/curl_handles.h"
#include "account/http_client.h"
#include "base/descriptor.h"
#include "base/file_system.h"

namespace lanjian {
namespace {

constexpr long kConnectSeconds = 15;
// A transfer that moves nothing for this long has stalled; a slow one goes on.
constexpr long kStallSeconds = 30;
constexpr long kRedirects = 5;

std::optional<std::uint64_t> number_at(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

bool header_named(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  return true;
}

std::string_view header_value(std::string_view line, std::string_view name) {
  std::string_view value = line.substr(name.size() + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return value;
}

// One request's state; the body goes to the file only for 200 and 206.
struct Transfer {
  const CurlFunctions* curl;
  CURL* easy;
  int file;
  const std::filesystem::path* path;
  const DownloadProgress* progress;
  std::uint64_t size;    // bytes in the file
  std::uint64_t offset;  // bytes the request skipped (its Range)
  // From the last response's headers.
  std::optional<std::uint64_t> content_length{};
  std::optional<std::uint64_t> range_start{};
  std::optional<std::uint64_t> complete_size{};
  bool started = false;
  bool into_file = false;
  std::uint64_t total = 0;
  std::optional<Failure> failure{};

  void reset_headers() {
    content_length.reset();
    range_start.reset();
    complete_size.reset();
  }

  // "bytes 100-199/200" or "bytes */200".
  void read_content_range(std::string_view value) {
    if (!value.starts_with("bytes ")) return;
    value.remove_prefix(6);
    if (const auto slash = value.find('/'); slash != std::string_view::npos) {
      complete_size = number_at(value.substr(slash + 1));
    }
    if (value.front() != '*') range_start = number_at(value);
  }

  // What the first bytes of the body mean: the whole file (which replaces what the partial
  // file held), the part asked for, or an error page that never reaches the file.
  bool start_body() {
    started = true;
    long status = 0;
    curl->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) {
      if (size > 0 && ::ftruncate(file, 0) != 0) {
        failure = file_failure(errno, *path);
        return false;
      }
      size = 0;
      total = content_length.value_or(0);
      into_file = true;
    } else if (status == 206) {
      if (range_start != offset) {
        failure = fail(ErrorCode::range_mismatch);
        return false;
      }
      total = complete_size.value_or(content_length ? offset + *content_length : 0);
      into_file = true;
    }
    return true;
  }

  bool write(const char* data, std::size_t length) {
    if (!started && !start_body()) return false;
    if (!into_file) return true;
    while (length > 0) {
      const ssize_t put = ::write(file, data, length);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        failure = file_failure(put < 0 ? errno : EIO, *path);
        return false;
      }
      data += put;
      length -= static_cast<std::size_t>(put);
      size += static_cast<std::uint64_t>(put);
    }
    if (*progress) (*progress)(size, total);
    return true;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* target) {
  auto& transfer = *static_cast<Transfer*>(target);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // Each response (a redirect's, then the file's) starts with its status line.
  if (line.starts_with("HTTP/")) transfer.reset_headers();
  if (header_named(line, "content-length")) {
    transfer.content_length = number_at(header_value(line, "content-length"));
  }
  if (header_named(line, "content-range")) {
    transfer.read_content_range(header_value(line, "content-range"));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto& transfer = *static_cast<Transfer*>(target);
  return transfer.write(data, size * count) ? size * count : 0;
}

enum class Outcome { whole, start_over };

Result<Outcome> request(const CurlFunctions& curl, const std::string& url, int file,
                        const std::filesystem::path& part, const DownloadProgress& progress) {
  struct stat status {};
  if (::fstat(file, &status) != 0) return file_failure(errno, part);
  const auto size = static_cast<std::uint64_t>(status.st_size);

  CurlEasy easy(curl.easy_init(), CurlRelease{&curl});
  if (!easy) return fail_text("curl_easy_init failed");
  Transfer transfer{&curl, easy.get(), file, &part, &progress, size, size};
  CURL* h = easy.get();
  curl.set(h, CURLOPT_URL, url.c_str());
  curl.set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.set(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl.set(h, CURLOPT_MAXREDIRS, kRedirects);
  curl.set(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl.set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl.set(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl.set(h, CURLOPT_NOSIGNAL, 1L);
  curl.set(h, CURLOPT_HEADERFUNCTION, on_header);
  curl.set(h, CURLOPT_HEADERDATA, &transfer);
  curl.set(h, CURLOPT_WRITEFUNCTION, on_body);
  curl.set(h, CURLOPT_WRITEDATA, &transfer);
  // A plain Range header rather than curl's resume, which treats a 200 answer as an error:
  // here that answer is the whole file, taken from the start.
  const std::string range = std::to_string(size) + "-";
  if (size > 0) curl.set(h, CURLOPT_RANGE, range.c_str());

  const CURLcode code = curl.easy_perform(h);
  if (transfer.failure) return within(ErrorCode::download_failed, *transfer.failure);
  if (code != CURLE_OK) {
    return within(ErrorCode::download_interrupted, transfer_failure(curl, code));
  }
  long answered = 0;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answered);
  if (answered == 416 && size > 0) {
    // Nothing lies beyond what the partial file holds: it is whole when its size is the
    // file's, and otherwise not a beginning of this file at all.
    if (transfer.complete_size == size) return Outcome::whole;
    return Outcome::start_over;
  }
  if (answered != 200 && answered != 206) {
    return within(ErrorCode::download_failed,
                  fail(ErrorCode::server_answered, std::to_string(answered)));
  }
  if (transfer.total > 0 && transfer.size != transfer.total) {
    return within(ErrorCode::download_interrupted, fail(ErrorCode::download_incomplete));
  }
  return Outcome::whole;
}

}  // namespace

Result<void> download_resuming(const std::string& url, const std::filesystem::path& part,
                               const DownloadProgress& progress) {
  // Before the partial file is made: without libcurl nothing is written.
  const Result<const CurlFunctions*> curl = curl_functions();
  if (!curl) return within(ErrorCode::download_failed, curl.error());
  const Descriptor file(
      ::open(part.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (file.get() < 0) return within(ErrorCode::download_failed, file_failure(errno, part));
  TRY_ASSIGN(const Outcome first, request(**curl, url, file.get(), part, progress));
  if (first == Outcome::whole) return {};
  if (::ftruncate(file.get(), 0) != 0) {
    return within(ErrorCode::download_failed, file_failure(errno, part));
  }
  TRY_ASSIGN(const Outcome second, request(**curl, url, file.get(), part, progress));
  if (second == Outcome::whole) return {};
  return within(ErrorCode::download_failed, fail(ErrorCode::range_refused));
}

}  // namespace lanjian
