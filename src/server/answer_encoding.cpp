#include "server/answer_encoding.h"

#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <memory>
#include <new>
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

// zlib's default for answers made for one client and streamed as they are read.
constexpr int kDefaultLevel = Z_DEFAULT_COMPRESSION;

// An answer made once that every device of the account waits for after each change is
// compressed whole by libdeflate at its fastest level: for a pulled library of 1,000 prompts
// about two thirds of the time of zlib's fastest level, and no larger.
constexpr int kWholeLevel = 1;

struct CompressorFree {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

// One per thread: a compressor is some hundreds of KB of tables, and is not shared.
libdeflate_compressor& whole_compressor() {
  thread_local const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
      libdeflate_alloc_compressor(kWholeLevel));
  if (!compressor) throw std::bad_alloc();
  return *compressor;
}

// A thread keeps the buffers of answers up to this size; a larger one is given back after use.
constexpr std::size_t kKeptBufferBytes = std::size_t{4} << 20;

void give_back_if_large(std::string& buffer) {
  if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
}

class Gzip {
 public:
  Gzip() {
    if (deflateInit2(&stream_, kDefaultLevel, Z_DEFLATED, kGzipWindow, kMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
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
  explicit GzipSource(std::shared_ptr<BodySource> source) : source_(std::move(source)) {}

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

Result<std::string> gzip_whole(BodySource& source) {
  // Kept by the thread from one answer to the next, so that a library's bytes land in memory
  // already mapped rather than in pages faulted in afresh for every change.
  thread_local std::string plain;
  thread_local std::string packed;
  plain.clear();
  while (true) {
    TRY_ASSIGN(const std::string piece, source.next());
    if (piece.empty()) break;
    plain += piece;
  }
  libdeflate_compressor& compressor = whole_compressor();
  packed.resize(libdeflate_gzip_compress_bound(&compressor, plain.size()));
  const std::size_t size = libdeflate_gzip_compress(&compressor, plain.data(), plain.size(),
                                                    packed.data(), packed.size());
  if (size == 0) throw std::length_error("a compressed answer outgrew its bound");
  std::string whole(packed, 0, size);
  give_back_if_large(plain);
  give_back_if_large(packed);
  return whole;
}

void mark_gzipped(HttpResponse& response) {
  response.set_header("Content-Encoding", "gzip");
  response.set_header("Vary", "Accept-Encoding");
}

}  // namespace lanjian::server
