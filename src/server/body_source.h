#pragma once

// An answer's body made piece by piece, so that a large answer is never held whole and a slow
// reader holds no thread: the HTTP layer asks for the next piece on a worker thread only
// after it wrote the last one.

#include <string>

#include "base/result.h"

namespace lanjian::server {

class BodySource {
 public:
  virtual ~BodySource() = default;
  // The next piece; an empty one ends the body. A failure cuts the answer short (its status
  // has already been sent).
  [[nodiscard]] virtual Result<std::string> next() = 0;
};

}  // namespace lanjian::server
