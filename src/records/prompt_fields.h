#pragma once

// The one list of a prompt's fields. The JSON reader and both writers, the comparisons, the
// tombstone, the content fingerprint and the readable text all walk it, so a field added here
// reaches every form at once, and a member added to `Prompt` but not here stops the build.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

#include "records/prompt.h"

namespace lanjian {

// What a field is to the person who keeps the prompt.
enum class FieldRole {
  identity,     // the id
  words,        // what the person wrote: compared, and emptied in a tombstone
  state,        // where the prompt stands (trash, tombstone, conflict copy): compared
  bookkeeping,  // times and the revision, which differ between devices by nature
};

template <typename T>
struct PromptField {
  std::string_view name;
  T Prompt::*member;
  FieldRole role;
};

// In the order of the compact form, which the database holds: never reorder.
inline constexpr std::tuple kPromptFields{
    PromptField<std::string>{"id", &Prompt::id, FieldRole::identity},
    PromptField<std::string>{"title", &Prompt::title, FieldRole::words},
    PromptField<std::string>{"body", &Prompt::body, FieldRole::words},
    PromptField<std::vector<std::string>>{"tags", &Prompt::tags, FieldRole::words},
    PromptField<std::string>{"created_at", &Prompt::created_at, FieldRole::bookkeeping},
    PromptField<std::string>{"updated_at", &Prompt::updated_at, FieldRole::bookkeeping},
    PromptField<std::optional<std::string>>{"last_used_at", &Prompt::last_used_at,
                                            FieldRole::bookkeeping},
    PromptField<std::optional<std::string>>{"deleted_at", &Prompt::deleted_at, FieldRole::state},
    PromptField<std::optional<std::string>>{"purged_at", &Prompt::purged_at, FieldRole::state},
    PromptField<std::optional<std::string>>{"conflict_of", &Prompt::conflict_of, FieldRole::state},
    PromptField<std::int64_t>{"revision", &Prompt::revision, FieldRole::bookkeeping},
};

inline constexpr std::size_t kPromptFieldCount = std::tuple_size_v<decltype(kPromptFields)>;

// Calls `visit(field)` for every field, in the compact form's order.
template <typename Visit>
constexpr void for_each_prompt_field(Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field), ...); }, kPromptFields);
}

// Calls `visit(field)` for the field at `index` of the list.
template <typename Visit>
constexpr void visit_prompt_field(std::size_t index, Visit&& visit) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((I == index ? visit(std::get<I>(kPromptFields)) : void()), ...);
  }
  (std::make_index_sequence<kPromptFieldCount>());
}

// Where the field `name` stands in the list; a name that is no field's does not compile.
consteval std::size_t prompt_field_index(std::string_view name) {
  std::size_t index = 0;
  std::size_t found = kPromptFieldCount;
  for_each_prompt_field([&](const auto& field) {
    if (field.name == name) found = index;
    ++index;
  });
  if (found == kPromptFieldCount) throw "not a field of the prompt";
  return found;
}

// The members the entry and the pushed change put around a prompt's fields: never taken for
// a newer version's field.
inline constexpr std::array<std::string_view, 3> kEnvelopeNames{"base_revision", "operation_id",
                                                                "purged"};

// Whether `name` is a field of the list or a member of the envelope.
[[nodiscard]] bool is_known_member(std::string_view name);

// Every field of `role` equal in both; newer versions' members count as words.
[[nodiscard]] bool same_in(FieldRole role, const Prompt& a, const Prompt& b);

// Empties every field of the words and every newer version's member: a purged prompt keeps
// nothing a person wrote.
void clear_words(Prompt& prompt);

namespace prompt_fields_detail {

struct AnyMember {
  template <typename T>
  operator T() const;  // NOLINT(google-explicit-constructor): only ever named in a requires
};

template <typename T, typename... Members>
consteval std::size_t member_count() {
  if constexpr (requires { T{Members{}..., AnyMember{}}; }) {
    return member_count<T, Members..., AnyMember>();
  } else {
    return sizeof...(Members);
  }
}

}  // namespace prompt_fields_detail

// The list holds every member of `Prompt` but the newer versions' members.
static_assert(prompt_fields_detail::member_count<Prompt>() == kPromptFieldCount + 1,
              "a member of Prompt is missing from kPromptFields");

// One key of the sorted form: a field of the list (its index) or a member of the envelope.
struct SortedKey {
  std::string_view name;
  std::size_t field;  // index into kPromptFields, or kEnvelope
  static constexpr std::size_t kEnvelope = static_cast<std::size_t>(-1);
};

// The fields and the envelope's members together, in ascending byte order of their names.
inline constexpr auto kSortedKeys = [] {
  std::array<SortedKey, kPromptFieldCount + kEnvelopeNames.size()> keys{};
  std::size_t at = 0;
  for_each_prompt_field([&](const auto& field) {
    keys[at] = {field.name, at};
    ++at;
  });
  for (const std::string_view name : kEnvelopeNames) keys[at++] = {name, SortedKey::kEnvelope};
  std::sort(keys.begin(), keys.end(),
            [](const SortedKey& a, const SortedKey& b) { return a.name < b.name; });
  return keys;
}();

}  // namespace lanjian
