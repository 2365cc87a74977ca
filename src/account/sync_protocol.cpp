/*
 * Supplies the steps of a sync run that touch the store or read the service's answers: taking push
 * batches, applying acknowledgements, reading and merging the pull, and keeping the pull tag.
 * Every step given a Store calls check_owner first, so a sign-in or sign-out between steps ends
 * the run with owner_switched instead of writing into another partition. The pull tag is held per
 * owner under kPullTagKey followed by the owner id.
 */
#include "account/sync_protocol.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "account/server_changes.h"
#include "base/json_value.h"
#include "base/text.h"
#include "protocol/error_wire.h"
#include "protocol/service_paths.h"
#include "protocol/sync_wire.h"
#include "store/meta_keys.h"

namespace lanjian {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

bool success(long status) {
  return status >= 200 && status <= 299;
}

// The run works on one owner's partition; a sign-in or sign-out in between ends it.
Result<void> check_owner(Store& store, std::string_view owner) {
  TRY_ASSIGN(const std::string current, store.owner());
  if (current != owner) return fail(ErrorCode::owner_switched);
  return {};
}

constexpr long kNotModified = 304;
// Longer than any tag a service makes; a tag is sent back as a header, so only printable ASCII.
constexpr std::size_t kLongestPullTag = 256;

std::string pull_tag_of(const HttpResponse& response) {
  for (const auto& [name, value] : response.headers) {
    // Only the received name is lowered before comparing, so kPullTagHeader must be written in
    // lowercase for any header to match.
    if (!std::ranges::equal(name, protocol::kPullTagHeader, [](char lower, char given) {
          return lower == std::tolower(static_cast<unsigned char>(given));
        })) {
      continue;
    }
    // An overlong or unprintable tag is dropped as if none came, so a tag is never held that could
    // not be sent back as a header.
    if (value.size() > kLongestPullTag || !printable_ascii(value)) return {};
    return value;
  }
  return {};
}

}  // namespace

Result<std::vector<Entry>> next_push_batch(Store& store, std::string_view owner) {
  TRY(check_owner(store, owner));
  // Trash expiry runs each time a batch is taken, before the pending changes are read.
  TRY(store.expire(owner));
  return store.pending_batch(owner, static_cast<std::int64_t>(protocol::kChangesPerPush));
}

Result<void> apply_push_answer(Store& store, std::string_view owner, element answer) {
  TRY(check_owner(store, owner));
  simdjson::dom::array acknowledgements;
  // A non-object answer, or one without an acknowledgements array, is not an error: nothing is
  // applied, and push_outcome decides from the status alone.
  if (answer.type() != element_type::OBJECT || answer["acknowledgements"].get(acknowledgements)) {
    return {};
  }
  for (const element acknowledgement : acknowledgements) {
    TRY(apply_acknowledgement(store, owner, acknowledgement));
  }
  return {};
}

Result<void> push_outcome(long status, element answer) {
  if (success(status)) return {};
  if (status == 401) return fail(ErrorCode::session_expired);
  // Any non-2xx status other than 401 pauses sync, with the service's error text when the answer
  // carries one and a generic unavailable status otherwise.
  if (const auto text = protocol::read_error(answer)) {
    return fail(ErrorCode::sync_paused, std::string(*text));
  }
  return fail(ErrorCode::sync_paused_unavailable);
}

Result<PullAnswer> read_pull_answer(simdjson::dom::parser& parser, const HttpResponse& response) {
  // 304 is tested before the success range because it is not 2xx; the body is not parsed then.
  if (response.status == kNotModified) return PullAnswer{true, {}, {}};
  if (response.status == 401) return fail(ErrorCode::session_expired);
  if (!success(response.status)) {
    return fail(ErrorCode::sync_unfinished, std::to_string(response.status));
  }
  TRY_ASSIGN(const element answer, parse_json(parser, response.body));
  if (!protocol::speaks_protocol(answer)) return fail(ErrorCode::incompatible_protocol);
  TRY_ASSIGN(std::vector<Prompt> prompts, read_prompt_list(answer, "changes"));
  return PullAnswer{false, std::move(prompts), pull_tag_of(response)};
}

Result<std::string> held_pull_tag(Store& store, std::string_view owner) {
  TRY_ASSIGN(const auto tag, store.meta(std::string(kPullTagKey) + std::string(owner)));
  return tag.value_or("");
}

Result<void> keep_pull_tag(Store& store, std::string_view owner, std::string_view held,
                           std::string_view tag, std::int64_t skipped) {
  // A pull that skipped prompts keeps the empty tag, so the next pull cannot be answered 304 and
  // is merged again. For example, skipped 2 with tag "abc" and held "abc" writes "". When the kept
  // value equals the held one, nothing is written and the owner is not checked.
  const std::string_view kept = skipped == 0 ? tag : std::string_view();
  if (kept == held) return {};
  TRY(check_owner(store, owner));
  return store.set_meta(std::string(kPullTagKey) + std::string(owner), kept);
}

Result<std::int64_t> merge_pull(Store& store, std::string_view owner,
                                const std::vector<Prompt>& prompts) {
  TRY(check_owner(store, owner));
  std::int64_t skipped = 0;
  for (const Prompt& prompt : prompts) {
    TRY_ASSIGN(const Merged merged, merge_remote(store, owner, prompt));
    // Only beyond_limits counts as skipped; every other merge result counts as taken.
    if (merged == Merged::beyond_limits) ++skipped;
  }
  TRY_ASSIGN(const bool pending, store.has_pending(owner));
  // The check runs after every pulled prompt has been merged, and only reports that changes
  // remain.
  if (pending) return fail(ErrorCode::pending_left);
  return skipped;
}

Failure skipped_prompts_status(std::int64_t skipped) {
  return fail(ErrorCode::synced_skipping, std::to_string(skipped));
}

}  // namespace lanjian
