#pragma once

// Text made in many small pieces, written to a file descriptor in blocks of 64 KiB: a long
// answer (a library's snapshot, tens of megabytes) goes out as it is made instead of being
// held whole first. A sink of the JSON writer.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace lanjian {

class DescriptorOutput {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{64} * 1024;
  // What a pipe written to is made to hold.
  static constexpr std::size_t kPipeSize = std::size_t{1024} * 1024;

  // `named` is what a failure names (the descriptor is not owned).
  DescriptorOutput(int descriptor, std::filesystem::path named);

  void append(std::string_view text) {
    if (text.size() <= kBlockSize - held_.size()) {
      held_.append(text);
      return;
    }
    append_beyond_block(text);
  }

  // Writes what is held. The first failure of a write, after which nothing more was written.
  [[nodiscard]] Result<void> flush();

 private:
  void append_beyond_block(std::string_view text);
  void write_out(std::string_view text);

  int descriptor_;
  std::filesystem::path named_;
  std::string held_;
  std::optional<Failure> failure_;
};

}  // namespace lanjian
