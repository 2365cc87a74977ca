#include "server/release_routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "server/byte_range.h"
#include "server/download_page.h"
#include "server/http_reply.h"
#include "server/updates.h"

namespace lanjian::server {
namespace {

constexpr std::size_t kChunk = std::size_t{64} << 10;

// An open file of a release, shared by the answer's content provider until the answer is sent.
class OpenFile {
 public:
  // The regular file at `path` (a link is not followed), or nothing.
  static std::shared_ptr<OpenFile> open(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    auto file = std::make_shared<OpenFile>(descriptor);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    file->size_ = static_cast<std::uint64_t>(status.st_size);
    return file;
  }

  explicit OpenFile(int descriptor) : descriptor_(descriptor), buffer_(kChunk) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { ::close(descriptor_); }

  [[nodiscard]] std::uint64_t size() const { return size_; }

  // Up to one chunk from `offset` into the sink; false when the file ends early or fails.
  bool send(std::uint64_t offset, std::size_t wanted, httplib::DataSink& sink) {
    const std::size_t size = std::min(wanted, buffer_.size());
    const ssize_t got = ::pread(descriptor_, buffer_.data(), size, static_cast<off_t>(offset));
    return got > 0 && sink.write(buffer_.data(), static_cast<std::size_t>(got));
  }

 private:
  int descriptor_;
  std::uint64_t size_ = 0;
  std::vector<char> buffer_;
};

// The file `file` of the release `version`, when its release.json names it.
std::shared_ptr<OpenFile> open_download(const std::vector<Release>& releases,
                                        std::string_view version, std::string_view file) {
  for (const Release& release : releases) {
    if (release.version != version) continue;
    const auto path = release_file(release, file);
    return path ? OpenFile::open(*path) : nullptr;
  }
  return nullptr;
}

class ReleaseRoutes {
 public:
  ReleaseRoutes(ReleaseShelf& shelf, std::string public_url)
      : shelf_(shelf), public_url_(std::move(public_url)) {}

  void update(const httplib::Request& request, httplib::Response& response) {
    send(request, response,
         update_answer(shelf_.releases(), request.matches[1].str(), request.matches[2].str(),
                       request.matches[3].str(), public_url_));
  }

  void page(const httplib::Request& request, httplib::Response& response) {
    page_headers(response, download_page_policy());
    response.set_header("Cache-Control", "no-cache");
    response.set_content(download_page_html(shelf_.releases(), language_of(request)), kHtml);
  }

  void download(const httplib::Request& request, httplib::Response& response) {
    // This cpp-httplib (0.11) cuts the ranges it parsed out of any answer on its own, with
    // wrong lengths for a range past the end of the content; the range is served here.
    const_cast<httplib::Request&>(request).ranges.clear();
    const std::string file = request.matches[2].str();
    const auto open_file = open_download(shelf_.releases(), request.matches[1].str(), file);
    if (!open_file) return send(request, response, refuse(404, Message::not_found));
    const std::uint64_t size = open_file->size();
    const RangeAnswer range = read_range(request.get_header_value("Range"), size);
    response.set_header("Accept-Ranges", "bytes");
    if (range.kind == RangeAnswer::Kind::unsatisfiable) {
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      return send(request, response, refuse(416, Message::range_not_satisfiable));
    }
    const bool part = range.kind == RangeAnswer::Kind::part;
    const std::uint64_t first = part ? range.first : 0;
    const std::uint64_t length = part ? range.length : size;
    response.status = part ? 206 : 200;
    if (part) {
      response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                               std::to_string(first + length - 1) + "/" +
                                               std::to_string(size));
    }
    response.set_header("Content-Disposition", "attachment; filename=\"" + file + "\"");
    response.set_header("X-Content-Type-Options", "nosniff");
    const char* type =
        file.ends_with(kSignatureSuffix) ? "text/plain; charset=utf-8" : "application/octet-stream";
    if (length == 0) return response.set_content(std::string(), type);
    response.set_content_provider(
        static_cast<std::size_t>(length), type,
        [open_file, first](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
          return open_file->send(first + offset, wanted, sink);
        });
  }

 private:
  ReleaseShelf& shelf_;
  std::string public_url_;
};

}  // namespace

void install_release_routes(httplib::Server& server, ReleaseShelf& shelf, std::string public_url) {
  auto routes = std::make_shared<ReleaseRoutes>(shelf, std::move(public_url));
  using Request = const httplib::Request&;
  using Response = httplib::Response&;
  // The path is matched after percent-decoding: an encoded "/" splits a part like a plain one.
  server.Get(R"(/api/desktop/update/([^/]+)/([^/]+)/([^/]+))",
             [routes](Request q, Response r) { routes->update(q, r); });
  server.Get("/download/", [routes](Request q, Response r) { routes->page(q, r); });
  server.Get("/download", [](Request, Response r) { r.set_redirect("/download/", 308); });
  server.Get(R"(/download/([^/]+)/([^/]+))",
             [routes](Request q, Response r) { routes->download(q, r); });
}

}  // namespace lanjian::server
