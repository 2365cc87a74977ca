#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/descriptor_output.h"

namespace lanjian {

// Who made a call: the label of the window whose page made it (empty for a caller that is
// no window, a script) and the ticket of the snapshot that page holds, if any. A snapshot
// answer to a page that holds the last snapshot sent to its window carries only the entries
// changed since (lib/sent_entries.h).
struct Caller {
  Caller(std::string_view window = {}, std::optional<std::uint64_t> held = {},
         DescriptorOutput* out = nullptr)
      : window(window), held(held), out(out) {}

  std::string_view window;
  std::optional<std::uint64_t> held;
  // Where a caller that hands the answer on as it stands takes a long answer as it is made
  // (a snapshot): the answer is what was written there, followed by the text returned.
  DescriptorOutput* out;
};

}  // namespace lanjian
