#pragma once

// Reading JSON text (simdjson) and writing parsed values of unknown shape back out with
// the keys of every object in ascending byte order.

#include <simdjson.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "base/result.h"

namespace lanjian {

// Parses `text` with `parser`; the element lives until the parser parses again.
[[nodiscard]] Result<simdjson::dom::element> parse_json(simdjson::dom::parser& parser,
                                                        std::string_view text);

// The string member `name` of `object`, copied (the parser's next parse reuses what it points
// into); `missing` when there is none or it is not a string.
[[nodiscard]] Result<std::string> string_member(simdjson::dom::element object,
                                                std::string_view name, ErrorCode missing);

// " at line L column C" for the last non-white character of `text`: where a reader of
// a whole-text object stands when it finds a member missing.
[[nodiscard]] std::string end_position(std::string_view text);

template <typename Out>
void write_json_value(JsonWriter<Out>& writer, simdjson::dom::element value) {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::OBJECT: {
      // Held by name: a range over a member of the temporary result would outlive it.
      const simdjson::dom::object object = value.get_object().value_unsafe();
      std::vector<std::pair<std::string_view, simdjson::dom::element>> members;
      for (auto field : object) members.emplace_back(field.key, field.value);
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      writer.begin_object();
      for (const auto& [name, member] : members) {
        writer.key(name);
        write_json_value(writer, member);
      }
      writer.end_object();
      return;
    }
    case element_type::ARRAY: {
      const simdjson::dom::array array = value.get_array().value_unsafe();
      writer.begin_array();
      for (auto item : array) write_json_value(writer, item);
      writer.end_array();
      return;
    }
    case element_type::STRING:
      writer.string(value.get_string().value_unsafe());
      return;
    case element_type::INT64:
      writer.integer(value.get_int64().value_unsafe());
      return;
    case element_type::UINT64:
      writer.unsigned_integer(value.get_uint64().value_unsafe());
      return;
    case element_type::DOUBLE:
      writer.floating(value.get_double().value_unsafe());
      return;
    case element_type::BOOL:
      writer.boolean(value.get_bool().value_unsafe());
      return;
    case element_type::NULL_VALUE:
      writer.null();
      return;
  }
}

}  // namespace lanjian
