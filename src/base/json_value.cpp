/*
 * Thin helpers over simdjson: parse_json and string_member turn its error codes into failures, and
 * end_position builds the position suffix for a message.
 */
#include "base/json_value.h"

#include <string>

namespace lanjian {

Result<simdjson::dom::element> parse_json(simdjson::dom::parser& parser, std::string_view text) {
  simdjson::dom::element element;
  // `get` returns a nonzero error code when parsing failed.
  if (const auto code = parser.parse(text.data(), text.size()).get(element)) {
    return fail(ErrorCode::json_unreadable, simdjson::error_message(code));
  }
  return element;
}

Result<std::string> string_member(simdjson::dom::element object, std::string_view name,
                                  ErrorCode missing) {
  std::string_view text;
  if (object[name].get_string().get(text) != simdjson::SUCCESS) return fail(missing);
  return std::string(text);
}

std::string end_position(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\n' || text[end - 1] == '\r' ||
                     text[end - 1] == '\t')) {
    --end;
  }
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i + 1 < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  const std::size_t column = end - line_start;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace lanjian
