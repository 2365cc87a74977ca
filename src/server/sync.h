#pragma once

// The two sync endpoints' work for one signed-in account.
//
// Push, each change in order, in one transaction for the whole push:
// - an operation seen before answers the acknowledgement stored for it, applying nothing;
// - a prompt the account does not have is accepted as revision 1;
// - a change made against the stored revision is accepted as the next revision, stored as
//   sent (a purge as a tombstone);
// - otherwise a change that says what is stored already is accepted at the stored revision;
//   a purge of a prompt edited since is refused; any other change is kept as a conflict copy
//   (a new id, `conflict_of` the prompt) beside the stored version, which stays.
// Every acknowledgement carries the stored prompt. A push that would take the account past
// its prompt limit is refused whole.

#include <cstdint>
#include <memory>
#include <string_view>

#include "server/answer.h"
#include "server/body_source.h"
#include "server/storage.h"

namespace lanjian::server {

inline constexpr std::int64_t kDefaultPromptLimit = 100'000;

[[nodiscard]] Answer push(Storage& storage, std::string_view user, std::string_view body,
                          std::int64_t prompt_limit);

// Every prompt of the account, tombstones included, with `protocol` 2, read from the storage
// a few prompts at a time as the body is sent, so that a pull holds at most one page of a
// library in memory. The first page is read at once: a storage that fails from the start
// answers 500 rather than a cut body.
struct Pull {
  Answer refused;  // when `body` is null
  std::shared_ptr<BodySource> body;
};
[[nodiscard]] Pull pull(Storage& storage, std::string_view user);

}  // namespace lanjian::server
