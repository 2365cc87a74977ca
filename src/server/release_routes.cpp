#include "server/release_routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "server/byte_range.h"
#include "server/download_page.h"
#include "server/http_reply.h"
#include "server/updates.h"

namespace lanjian::server {
namespace {

constexpr std::size_t kChunk = std::size_t{64} << 10;

// An open artifact, shared by the answer's content provider until the answer is sent.
class OpenFile {
 public:
  explicit OpenFile(int descriptor) : descriptor_(descriptor), buffer_(kChunk) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { ::close(descriptor_); }

  // Up to one chunk from `offset` into the sink; false when the file ends early or fails.
  bool send(std::uint64_t offset, std::size_t wanted, httplib::DataSink& sink) {
    const std::size_t size = std::min(wanted, buffer_.size());
    const ssize_t got = ::pread(descriptor_, buffer_.data(), size, static_cast<off_t>(offset));
    return got > 0 && sink.write(buffer_.data(), static_cast<std::size_t>(got));
  }

 private:
  int descriptor_;
  std::vector<char> buffer_;
};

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
    const std::string version = request.matches[1].str();
    const std::string file = request.matches[2].str();
    const auto releases = shelf_.releases();
    const auto release = std::find_if(releases.begin(), releases.end(),
                                      [&](const Release& r) { return r.version == version; });
    const auto path =
        release == releases.end() ? std::nullopt : release_file(*release, std::string_view(file));
    const int descriptor = path ? ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (descriptor < 0) return send(request, response, refuse(404, Message::not_found));
    auto open_file = std::make_shared<OpenFile>(descriptor);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
      return send(request, response, refuse(404, Message::not_found));
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const RangeAnswer range = read_range(request.get_header_value("Range"), size);
    response.set_header("Accept-Ranges", "bytes");
    if (range.kind == RangeAnswer::Kind::unsatisfiable) {
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      return send(request, response, refuse(416, Message::range_not_satisfiable));
    }
    std::uint64_t first = 0;
    std::uint64_t length = size;
    response.status = 200;
    if (range.kind == RangeAnswer::Kind::part) {
      first = range.first;
      length = range.length;
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                               std::to_string(first + length - 1) + "/" +
                                               std::to_string(size));
    }
    response.set_header("Content-Disposition", "attachment; filename=\"" + file + "\"");
    response.set_header("X-Content-Type-Options", "nosniff");
    const bool signature = file.ends_with(kSignatureSuffix);
    response.set_content_provider(
        static_cast<std::size_t>(length),
        signature ? "text/plain; charset=utf-8" : "application/octet-stream",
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
