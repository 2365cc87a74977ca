#pragma once

// A prompt's stored text taken apart without building the prompt. When the text is exactly
// the compact form this system writes (every field once, in the list's order, without space,
// strings escaped as the JSON writer escapes them, numbers as it writes them, no newer
// version's member), each field's value is a slice of the text that reading it and writing it
// again would give back byte for byte: the sorted forms can be put together from the slices.
// Every other text (another writer's, a newer version's, a damaged one) is left to the full
// reader, which reads it or says what is wrong with it.

#include <array>
#include <optional>
#include <string_view>

#include "records/prompt_fields.h"

namespace lanjian {

struct StoredFields {
  // Each field's value as JSON text, in the order of the list.
  // (`values[prompt_field_index("id")]` is the id's.)
  std::array<std::string_view, kPromptFieldCount> values;
};

// The fields of `text`, or nothing when it is not in the writer's own form.
[[nodiscard]] std::optional<StoredFields> stored_fields(std::string_view text);

// What a JSON string value without escapes holds; nothing for any other value.
[[nodiscard]] std::optional<std::string_view> plain_string(std::string_view json);

}  // namespace lanjian
