/*
 * Answers three questions over the prompt's field list: whether a member name is known, whether
 * two prompts agree in one role, and how to empty a prompt's words.
 */
#include "records/prompt_fields.h"

namespace lanjian {

bool is_known_member(std::string_view name) {
  bool known =
      std::find(kEnvelopeNames.begin(), kEnvelopeNames.end(), name) != kEnvelopeNames.end();
  for_each_prompt_field([&](const auto& field) { known = known || field.name == name; });
  return known;
}

bool same_in(FieldRole role, const Prompt& a, const Prompt& b) {
  // Unknown members take part in the comparison only for the words role.
  bool same = role != FieldRole::words || a.unknown == b.unknown;
  for_each_prompt_field([&](const auto& field) {
    if (field.role == role) same = same && a.*field.member == b.*field.member;
  });
  return same;
}

void clear_words(Prompt& prompt) {
  for_each_prompt_field([&](const auto& field) {
    if (field.role == FieldRole::words) prompt.*field.member = {};
  });
  prompt.unknown.clear();
}

}  // namespace lanjian
