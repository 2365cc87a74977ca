#include "server/release_routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "protocol/service_paths.h"
#include "server/byte_range.h"
#include "server/download_page.h"
#include "server/http_reply.h"
#include "server/updates.h"

namespace lanjian::server {
namespace {

constexpr std::size_t kChunk = std::size_t{64} << 10;
// Where the releases folder's APT repository is served: "deb URL/apt stable main".
constexpr std::string_view kAptPath = "/apt/";

// An open file of a release, read a chunk at a time from `first` while the answer is sent.
class OpenFile : public BodySource {
 public:
  // The regular file at `path` (a link is not followed), or nothing.
  static std::shared_ptr<OpenFile> open(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    return descriptor < 0 ? nullptr : checked(descriptor);
  }

  // The regular file at `parts` (plain names) inside the folder `root`, reached without
  // following a link at any step, or nothing.
  static std::shared_ptr<OpenFile> open_under(const std::filesystem::path& root,
                                              const std::vector<std::string_view>& parts) {
    int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; folder >= 0 && i + 1 < parts.size(); ++i) {
      const int next = ::openat(folder, std::string(parts[i]).c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(folder);
      folder = next;
    }
    if (folder < 0) return nullptr;
    const int descriptor =
        ::openat(folder, std::string(parts.back()).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(folder);
    return descriptor < 0 ? nullptr : checked(descriptor);
  }

  explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() override { ::close(descriptor_); }

  [[nodiscard]] std::uint64_t size() const { return size_; }

  // The answer's bytes: `length` of them from `first`.
  void send_part(std::uint64_t first, std::uint64_t length) {
    offset_ = first;
    left_ = length;
  }

  Result<std::string> next() override {
    std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(left_, kChunk)), '\0');
    if (chunk.empty()) return chunk;
    const ssize_t got =
        ::pread(descriptor_, chunk.data(), chunk.size(), static_cast<off_t>(offset_));
    // A file cut shorter since it was opened cannot give the length already announced.
    if (got <= 0) return fail_text("a release file ended before its announced length");
    chunk.resize(static_cast<std::size_t>(got));
    offset_ += chunk.size();
    left_ -= chunk.size();
    return chunk;
  }

 private:
  // The open `descriptor` when it is a regular file (it is closed either way).
  static std::shared_ptr<OpenFile> checked(int descriptor) {
    auto file = std::make_shared<OpenFile>(descriptor);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    file->size_ = static_cast<std::uint64_t>(status.st_size);
    return file;
  }

  int descriptor_;
  std::uint64_t size_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t left_ = 0;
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

  void update(const HttpRequest& request, HttpResponse& response) {
    send(request, response,
         update_answer(shelf_.releases(), request.matches[0], request.matches[1],
                       request.matches[2], public_url_));
  }

  void page(const HttpRequest& request, HttpResponse& response) {
    page_headers(response, download_page_policy());
    response.set_header("Cache-Control", "no-cache");
    response.set_content(download_page_html(shelf_.releases(), language_of(request)), kHtml);
  }

  void download(const HttpRequest& request, HttpResponse& response) {
    const std::string& file = request.matches[1];
    const auto open_file = open_download(shelf_.releases(), request.matches[0], file);
    if (!open_file) return send(request, response, refuse(404, Message::not_found));
    response.set_header("Content-Disposition", "attachment; filename=\"" + file + "\"");
    const char* type =
        file.ends_with(kSignatureSuffix) ? "text/plain; charset=utf-8" : "application/octet-stream";
    if (send_file(request, response, *open_file, type)) response.stream = open_file;
  }

  // A file of the APT repository in the releases folder's `apt`, as a static host serves it:
  // only plain names at every step, no link followed, no listing.
  void apt_file(const HttpRequest& request, HttpResponse& response) {
    const std::optional<std::filesystem::path>& root = shelf_.root();
    std::vector<std::string_view> parts;
    const std::string& path = request.matches[0];
    for (std::size_t start = 0; start <= path.size();) {
      const std::size_t end = std::min(path.find('/', start), path.size());
      parts.push_back(std::string_view(path).substr(start, end - start));
      start = end + 1;
    }
    const bool plain = std::all_of(parts.begin(), parts.end(), plain_file_name);
    const auto open_file =
        root && plain ? OpenFile::open_under(*root / kAptFolder, parts) : nullptr;
    if (!open_file) return send(request, response, refuse(404, Message::not_found));
    const bool binary = path.ends_with(".deb") || path.ends_with(".gz") || path.ends_with(".xz") ||
                        path.ends_with(".gpg");
    response.set_header("Cache-Control", "no-cache");
    const char* type = binary ? "application/octet-stream" : "text/plain; charset=utf-8";
    if (send_file(request, response, *open_file, type)) response.stream = open_file;
  }

 private:
  // The whole file, or the part a Range asks for: true when the caller is to hand the file to
  // the answer, false when the Range was refused instead.
  bool send_file(const HttpRequest& request, HttpResponse& response, OpenFile& open_file,
                 const char* type) {
    const std::uint64_t size = open_file.size();
    const RangeAnswer range = read_range(request.header("Range"), size);
    response.set_header("Accept-Ranges", "bytes");
    if (range.kind == RangeAnswer::Kind::unsatisfiable) {
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      send(request, response, refuse(416, Message::range_not_satisfiable));
      return false;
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
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Content-Type", type);
    open_file.send_part(first, length);
    response.stream_length = length;
    return true;
  }

  ReleaseShelf& shelf_;
  std::string public_url_;
};

}  // namespace

void install_release_routes(HttpRouter& router, ReleaseShelf& shelf, std::string public_url) {
  auto routes = std::make_shared<ReleaseRoutes>(shelf, std::move(public_url));
  using Request = const HttpRequest&;
  using Response = HttpResponse&;
  // The path is matched after percent-decoding: an encoded "/" splits a part like a plain one.
  router.get_matching(std::string(protocol::kUpdatePath) + R"(([^/]+)/([^/]+)/([^/]+))",
                      [routes](Request q, Response r) { routes->update(q, r); });
  const std::string downloads(protocol::kDownloadsPath);
  router.get(downloads, [routes](Request q, Response r) { routes->page(q, r); });
  router.get(downloads.substr(0, downloads.size() - 1), [downloads](Request, Response r) {
    r.status = 308;
    r.set_header("Location", downloads);
  });
  router.get_matching(downloads + R"(([^/]+)/([^/]+))",
                      [routes](Request q, Response r) { routes->download(q, r); });
  router.get_matching(std::string(kAptPath) + "(.+)",
                      [routes](Request q, Response r) { routes->apt_file(q, r); });
}

}  // namespace lanjian::server
