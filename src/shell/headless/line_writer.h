#pragma once

// Standard output of the headless front end: every event and every answer is one line of
// compact JSON. One writer serves all threads, so lines never interleave and each reaches
// the reader as soon as it is written.

#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "base/json_writer.h"

namespace lanjian {

class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}

  void write(std::string_view line);

  // Writes, as one line, the object whose members `build` writes into the JsonWriter it is
  // given; `build` writes the keys in ascending byte order.
  template <typename Build>
  void write_object(Build&& build) {
    std::string line;
    JsonWriter writer(line);
    writer.begin_object();
    build(writer);
    writer.end_object();
    write(line);
  }

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

}  // namespace lanjian
