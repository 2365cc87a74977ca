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
// its prompt limit is refused whole, and one the storage stays too busy for is answered 503
// with a Retry-After; the client keeps its changes pending and sends them again later.
//
// Acknowledgements are kept while a client may still ask for one again. A device sends an
// operation again only while its entry still holds it, that is after an answer it did not
// get; an edit on the device replaces the operation, an answer clears it. So of each prompt
// only the latest operation of each of the account's devices can come back. A push keeps,
// of each prompt it changes, the newest kAcknowledgementsKeptPerPrompt acknowledgements (the
// account's devices, with room to spare), and drops the account's older than
// kAcknowledgementLifetimeMs (a device away that long syncs again long after its answer was
// lost), at most kAcknowledgementsForgottenPerPush each time: bounded work for every push.
//
// An operation sent again after its acknowledgement was forgotten is decided again by the
// rules above, and that loses nothing. Revisions only grow, and the operation's base is
// older than the revision its first arrival found (or made), so it is never taken as an
// edit of the current revision: when the prompt still says what the operation sent, it is a
// no-op at the stored revision (the case of an answer lost and nothing changed since); a
// purge of a prompt edited since is refused and the device takes the stored version; any
// other change becomes a conflict copy beside the stored version, which the user settles.
// The worst a late retry does is one extra copy to settle.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "server/answer.h"
#include "server/body_source.h"
#include "server/storage.h"

namespace lanjian::server {

inline constexpr std::int64_t kDefaultPromptLimit = 100'000;

inline constexpr std::int64_t kAcknowledgementsKeptPerPrompt = 16;
inline constexpr std::int64_t kAcknowledgementLifetimeMs = 30 * kDayMs;
inline constexpr std::int64_t kAcknowledgementsForgottenPerPush = 100;

// `now` stamps the acknowledgements given, and dates the ones to forget.
[[nodiscard]] Answer push(Storage& storage, std::string_view user, std::string_view body,
                          std::int64_t prompt_limit, TimePoint now = system_now());

// Every prompt of the account, tombstones included, with `protocol` 2, read from the storage
// `page` prompts at a time as the body is sent, so that a pull holds at most one page of a
// library in memory. The first page is read at once: a storage that fails from the start
// fails here rather than cutting a body short.
[[nodiscard]] Result<std::shared_ptr<BodySource>> pull(Storage& storage, std::string_view user,
                                                       std::size_t page);

// At the records' limits a prompt's text is about 300 KB: a page of a streamed pull stays
// within a few MB.
inline constexpr std::size_t kPullPage = 16;
// An answer made whole for the pull cache reads larger pages: each read costs a statement, and
// a build runs once per change of an account (at most `--threads` at once) rather than once
// per pull.
inline constexpr std::size_t kWholePullPage = 128;

// The pull's ETag for the account at `revision` (Storage::account_revision, read before the
// prompts): weak, since the same library is sent compressed or not, and naming the protocol,
// so that a server that answers differently never matches a tag of another's answer.
[[nodiscard]] std::string pull_tag(std::int64_t revision);

}  // namespace lanjian::server
