/*
 * Writes a refusal as {"error": text} and reads that text back. The reader gives nothing when the
 * answer is not an object or its `error` is missing or is not a string.
 */
#include "protocol/error_wire.h"

#include "base/json_writer.h"

namespace lanjian::protocol {

std::string error_body(std::string_view text) {
  std::string body;
  JsonWriter writer(body);
  writer.begin_object();
  writer.key("error");
  writer.string(text);
  writer.end_object();
  return body;
}

std::optional<std::string_view> read_error(simdjson::dom::element answer) {
  std::string_view text;
  if (answer.type() != simdjson::dom::element_type::OBJECT ||
      answer["error"].get_string().get(text)) {
    return std::nullopt;
  }
  return text;
}

}  // namespace lanjian::protocol
