#pragma once

// One message of the page's bridge: the JSON text of {"action": text, "payload": any,
// "held": the ticket of the snapshot the page holds}.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lanjian::gtk {

struct PageMessage {
  std::string action;
  // Compact JSON text; nothing when the page sent no payload.
  std::optional<std::string> payload;
  std::optional<std::uint64_t> held;
};

[[nodiscard]] Result<PageMessage> read_page_message(std::string_view text);

}  // namespace lanjian::gtk
