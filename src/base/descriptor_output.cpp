#include "base/descriptor_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/file_system.h"

namespace lanjian {

DescriptorOutput::DescriptorOutput(int descriptor, std::filesystem::path named)
    : descriptor_(descriptor), named_(std::move(named)) {
  held_.reserve(kBlockSize);
  // A pipe of one block has this side and its reader take turns at every block; one of many
  // lets this side go on making the answer while the reader takes what is written (a fifth
  // off a large snapshot's time). Where the descriptor is no pipe, or the system allows no
  // larger one, it stays as it is: only the speed differs.
  ::fcntl(descriptor_, F_SETPIPE_SZ, static_cast<int>(kPipeSize));
}

void DescriptorOutput::append_beyond_block(std::string_view text) {
  write_out(held_);
  held_.clear();
  // A piece of a block or more goes out as it is, without a copy.
  if (text.size() >= kBlockSize) {
    write_out(text);
  } else {
    held_.append(text);
  }
}

Result<void> DescriptorOutput::flush() {
  write_out(held_);
  held_.clear();
  if (failure_) return *failure_;
  return {};
}

void DescriptorOutput::write_out(std::string_view text) {
  while (!failure_ && !text.empty()) {
    const ssize_t written = ::write(descriptor_, text.data(), text.size());
    if (written < 0) {
      if (errno != EINTR) failure_ = file_failure(errno, named_);
      continue;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace lanjian
