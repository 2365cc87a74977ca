#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lanjian {

// Who made a call: the label of the window whose page made it (empty for a caller that is
// no window, a script) and the ticket of the snapshot that page holds, if any. A snapshot
// answer to a page that holds the last snapshot sent to its window carries only the entries
// changed since (lib/sent_entries.h).
struct Caller {
  Caller(std::string_view window = {}, std::optional<std::uint64_t> held = {})
      : window(window), held(held) {}

  std::string_view window;
  std::optional<std::uint64_t> held;
};

}  // namespace lanjian
