#pragma once

// Reading a push: the protocol, at most five changes, each a prompt in the records' JSON form
// with its operation, base revision and purge mark, checked against the records' limits
// before anything is applied.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/records.h"
#include "server/messages.h"

namespace lanjian::server {

inline constexpr std::size_t kChangesPerPush = 5;

struct Change {
  Prompt prompt;
  std::string operation_id;
  std::int64_t base_revision = 0;
  bool purged = false;
};

// The changes of a push body, or the message that refuses the whole push.
[[nodiscard]] std::variant<std::vector<Change>, Message> read_push(std::string_view body);

}  // namespace lanjian::server
