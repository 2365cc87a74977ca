/*
 * Writes one line under the mutex and flushes it at once.
 */
#include "shell/headless/line_writer.h"

namespace lanjian {

void LineWriter::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  out_ << line << '\n';
  out_.flush();
}

}  // namespace lanjian
