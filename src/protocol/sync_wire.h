#pragma once

// The sync's messages, written and read here for both sides:
//   push:   {"changes": [change...], "protocol": 2}  ->  {"acknowledgements": [ack...]}
//   pull:   GET                                      ->  {"changes": [prompt...], "protocol": 2}
// A change is a prompt's sorted form with `base_revision`, `operation_id` and `purged`; an
// acknowledgement says whether the service took the change and carries the stored prompt
// (and the conflict copy it made, if any).

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_writer.h"
#include "base/result.h"
#include "records/records.h"

namespace lanjian::protocol {

inline constexpr std::int64_t kSyncVersion = 2;
// A push carries at most this many changes.
inline constexpr std::size_t kChangesPerPush = 5;

// ---- push ----

struct Change {
  Prompt prompt;
  std::string operation_id;
  std::int64_t base_revision = 0;
  bool purged = false;
};

// The push body of pending entries.
[[nodiscard]] std::string push_body(std::span<const Entry> pending);

// Why a push is refused whole.
enum class PushProblem { not_json, bad_protocol, bad_change, too_many_changes, over_limits };

// The changes of a push body, checked against the records' limits (a tombstone keeps nothing
// of what its prompt said), or why not.
[[nodiscard]] std::variant<std::vector<Change>, PushProblem> read_push(std::string_view body);

struct Acknowledgement {
  std::string id;
  std::string operation_id;
  bool accepted = false;
  // The revision the change became, when accepted.
  std::optional<std::int64_t> accepted_revision;
  std::optional<Prompt> conflict;  // the copy made beside the stored prompt
  std::optional<Prompt> prompt;    // the stored prompt
  // Why a `conflict` that was sent did not read. The reader settles the change first and
  // fails afterwards, so one bad copy does not leave the change pending for ever.
  std::optional<Failure> unreadable_conflict;
};

[[nodiscard]] std::string acknowledgement_text(const Acknowledgement& acknowledgement);

// {"acknowledgements": [...]} of acknowledgements already written as text.
[[nodiscard]] std::string push_answer(std::span<const std::string> acknowledgements);

// An acknowledgement of a push answer. It must name its prompt and its operation; a
// `prompt` or `conflict` that is not an object counts as missing; a `prompt` that is must
// read as a prompt (a `conflict` that does not is `unreadable_conflict`). An accepted change
// without `accepted_revision` has its stored prompt's revision.
[[nodiscard]] Result<Acknowledgement> read_acknowledgement(simdjson::dom::element value);

// ---- pull ----

// The pull answer around its prompts, which are joined with commas in between.
[[nodiscard]] std::string_view pull_opening();
[[nodiscard]] std::string_view pull_closing();

// Whether an answer is an object of this protocol's version.
[[nodiscard]] bool speaks_protocol(simdjson::dom::element answer);

}  // namespace lanjian::protocol
