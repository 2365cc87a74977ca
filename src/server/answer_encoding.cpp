#include "server/answer_encoding.h"

#include <zlib.h>

#include <array>
#include <stdexcept>

namespace lanjian::server {
namespace {

// Below this a gzip header and trailer cost more than they save.
constexpr std::size_t kWorthCompressing = 1024;
constexpr int kGzipWindow = 15 + 16;  // zlib's way of asking for the gzip wrapper
constexpr int kMemoryLevel = 8;

bool compressible(std::string_view type) {
  return type.starts_with("application/json") || type.starts_with("text/");
}

// zlib's levels: the default for answers made for one client; the fastest for an answer made
// once that a device waits for after every change (about half the time of the default for a
// pulled library, some 12% larger).
constexpr int kDefaultLevel = Z_DEFAULT_COMPRESSION;
constexpr int kFastestLevel = Z_BEST_SPEED;

class Gzip {
 public:
  explicit Gzip(int level = kDefaultLevel) {
    if (deflateInit2(&stream_, level, Z_DEFLATED, kGzipWindow, kMemoryLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      throw std::bad_alloc();
    }
  }
  Gzip(const Gzip&) = delete;
  Gzip& operator=(const Gzip&) = delete;
  ~Gzip() { deflateEnd(&stream_); }

  // What `text` adds to the compressed stream; with `last`, the stream's end too.
  std::string add(std::string_view text, bool last) {
    std::string out;
    std::array<unsigned char, 16384> chunk{};
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream_.avail_in = static_cast<uInt>(text.size());
    const int flush = last ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream_.next_out = chunk.data();
      stream_.avail_out = static_cast<uInt>(chunk.size());
      deflate(&stream_, flush);
      out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - stream_.avail_out);
    } while (stream_.avail_out == 0);
    return out;
  }

 private:
  z_stream stream_{};
};

// A streamed body compressed as it is made; a piece that compresses to nothing so far is
// merged with the next, since an empty piece would end the body.
class GzipSource : public BodySource {
 public:
  explicit GzipSource(std::shared_ptr<BodySource> source, int level = kDefaultLevel)
      : source_(std::move(source)), gzip_(level) {}

  Result<std::string> next() override {
    std::string out;
    while (out.empty() && !finished_) {
      TRY_ASSIGN(const std::string piece, source_->next());
      finished_ = piece.empty();
      out = gzip_.add(piece, finished_);
    }
    return out;
  }

 private:
  std::shared_ptr<BodySource> source_;
  Gzip gzip_;
  bool finished_ = false;
};

}  // namespace

void encode_for(const HttpRequest& request, HttpResponse& response) {
  if (!accepts_gzip(request.header("Accept-Encoding"))) return;
  if (!compressible(response.header("Content-Type")) || response.stream_length) return;
  if (!response.header("Content-Encoding").empty()) return;
  if (response.stream) {
    response.stream = std::make_shared<GzipSource>(std::move(response.stream));
  } else if (response.body.size() >= kWorthCompressing) {
    response.body = Gzip().add(response.body, true);
  } else {
    return;
  }
  mark_gzipped(response);
}

Result<std::string> gzip_whole(std::shared_ptr<BodySource> source) {
  GzipSource gzip(std::move(source), kFastestLevel);
  std::string whole;
  while (true) {
    TRY_ASSIGN(const std::string piece, gzip.next());
    if (piece.empty()) return whole;
    whole += piece;
  }
}

void mark_gzipped(HttpResponse& response) {
  response.set_header("Content-Encoding", "gzip");
  response.set_header("Vary", "Accept-Encoding");
}

}  // namespace lanjian::server
