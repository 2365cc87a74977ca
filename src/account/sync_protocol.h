#pragma once

// The steps of a sync run that talk to the store or read the service's answers: push
// batches of pending changes, apply what the service acknowledged, read and merge the pull.
// The run itself (its locks, its requests and its status) is the caller's; every step that
// takes a `Store&` runs with the store held and checks first that the owner is unchanged.

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "account/http_client.h"
#include "base/result.h"
#include "records/records.h"
#include "store/store.h"

namespace lanjian {

// A run pushes at most this many batches before it pulls.
inline constexpr int kPushBatchLimit = 200;

// Expires the owner's trash and reads the next pending changes (at most a push's worth, in id
// order).
[[nodiscard]] Result<std::vector<Entry>> next_push_batch(Store& store, std::string_view owner);

// Applies the answer's `acknowledgements` in order (nothing when it is not a list),
// stopping at the first failure.
[[nodiscard]] Result<void> apply_push_answer(Store& store, std::string_view owner,
                                             simdjson::dom::element answer);

// What the push's status means once its acknowledgements are applied: go on (2xx), the
// session expired (401), or the service's `error` text.
[[nodiscard]] Result<void> push_outcome(long status, simdjson::dom::element answer);

// What a pull answered: the library and the tag the service named it with (empty when it
// sent none, or one no header may carry), or that the library the device holds is current
// (304 to the held tag: nothing to merge).
struct PullAnswer {
  bool unchanged = false;
  std::vector<Prompt> prompts;
  std::string tag;
};

// A failed status, another protocol or an unreadable list is the run's end message.
[[nodiscard]] Result<PullAnswer> read_pull_answer(simdjson::dom::parser& parser,
                                                  const HttpResponse& response);

// Merges the pulled prompts in order; fails when changes are still pending afterwards.
// Returns how many were left out for breaking the record limits.
[[nodiscard]] Result<std::int64_t> merge_pull(Store& store, std::string_view owner,
                                              const std::vector<Prompt>& prompts);

// The pull tag the owner holds: the tag of the last pull merged whole, empty when none.
[[nodiscard]] Result<std::string> held_pull_tag(Store& store, std::string_view owner);
// Keeps the tag of a pull just merged when it left nothing out (`skipped` 0), so that the next
// pull of an unchanged library is answered without it; otherwise forgets the held one, so
// that the next pull is merged again.
[[nodiscard]] Result<void> keep_pull_tag(Store& store, std::string_view owner,
                                         std::string_view held, std::string_view tag,
                                         std::int64_t skipped);

// The status of a run that left out `skipped` pulled prompts.
[[nodiscard]] Failure skipped_prompts_status(std::int64_t skipped);

}  // namespace lanjian
