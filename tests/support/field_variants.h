#pragma once

// A prompt with every field set, and for each field of the list a copy with only that field
// changed: a test that walks them meets a field added to the list without being told.

#include <string_view>
#include <vector>

#include "records/records.h"

namespace lanjian::testing {

inline Prompt every_field_set() {
  Prompt p;
  p.id = "p1";
  p.title = "标题";
  p.body = "正文";
  p.tags = {"甲", "乙"};
  p.created_at = "2026-01-01T00:00:00.000Z";
  p.updated_at = "2026-01-02T00:00:00.000Z";
  p.last_used_at = "2026-01-03T00:00:00.000Z";
  p.deleted_at = "2026-01-04T00:00:00.000Z";
  p.purged_at = "2026-01-05T00:00:00.000Z";
  p.conflict_of = "p0";
  p.revision = 7;
  return p;
}

struct FieldVariant {
  std::string_view name;
  FieldRole role;
  Prompt prompt;
};

namespace field_variants_detail {
inline void change(std::string& text) {
  text += "′";
}
inline void change(std::optional<std::string>& text) {
  text = text ? std::nullopt : std::optional<std::string>("2026-02-01T00:00:00.000Z");
}
inline void change(std::vector<std::string>& list) {
  list.emplace_back("丙");
}
inline void change(std::int64_t& number) {
  ++number;
}
}  // namespace field_variants_detail

inline std::vector<FieldVariant> field_variants(const Prompt& base) {
  std::vector<FieldVariant> variants;
  for_each_prompt_field([&](const auto& field) {
    Prompt changed = base;
    field_variants_detail::change(changed.*field.member);
    variants.push_back({field.name, field.role, std::move(changed)});
  });
  return variants;
}

}  // namespace lanjian::testing
