#include "shell/gtk/page_message.h"

#include "base/json_value.h"

namespace lanjian::gtk {

Result<PageMessage> read_page_message(std::string_view text) {
  simdjson::dom::parser parser;
  TRY_ASSIGN(const simdjson::dom::element message, parse_json(parser, text));
  simdjson::dom::object fields;
  if (message.get(fields)) return fail(ErrorCode::page_message_not_object);
  std::string_view action;
  if (fields["action"].get(action)) return fail(ErrorCode::page_message_no_action);
  PageMessage read{.action = std::string(action), .payload = std::nullopt, .held = std::nullopt};
  if (simdjson::dom::element payload; !fields["payload"].get(payload)) {
    read.payload = simdjson::minify(payload);
  }
  if (simdjson::dom::element held; !fields["held"].get(held)) {
    std::uint64_t ticket = 0;
    if (held.get(ticket)) return fail(ErrorCode::page_message_bad_held);
    read.held = ticket;
  }
  return read;
}

}  // namespace lanjian::gtk
