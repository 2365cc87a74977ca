#pragma once

// The names other tools give a prompt's three parts, shared by the CSV header and the members
// of a JSON object, and how a text of tags is split.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lanjian {

enum class ImportField { title, body, tags };

// The part a column or member of this name holds (case and surrounding spaces aside), if any.
[[nodiscard]] std::optional<ImportField> import_field_named(std::string_view name);

// Tags written as one text: split at commas (either width) or 、 when there are any, since a
// tag never holds one; else at semicolons. Each tag is trimmed, and empty ones dropped.
[[nodiscard]] std::vector<std::string> split_tags(std::string_view text);

// The tags as one text that `split_tags` gives back: joined with "; ", unless a tag holds a
// semicolon, then with ", ".
[[nodiscard]] std::string joined_tags(const std::vector<std::string>& tags);

}  // namespace lanjian
