#pragma once

// Reading a request's Range header for a file of known size, so that an interrupted download
// resumes where it stopped.

#include <cstdint>
#include <string_view>

namespace lanjian::server {

struct RangeAnswer {
  enum class Kind {
    whole,          // send the whole file (200): no Range, or one this server does not honour
    part,           // send `length` bytes from `first` (206)
    unsatisfiable,  // nothing of the file is in the range (416)
  };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// One range of bytes ("bytes=F-L", "bytes=F-", "bytes=-N") is honoured, its end cut to the
// file's; a start at or beyond the end, or a last N of nothing, cannot be satisfied. A header
// of another unit, of several ranges, or that does not read as a range is ignored, as HTTP
// allows: the whole file is sent.
[[nodiscard]] RangeAnswer read_range(std::string_view header, std::uint64_t size);

}  // namespace lanjian::server
