#include "shell/headless/session.h"

#include <utility>

#include "base/error_words.h"
#include "base/json_value.h"
#include "base/text.h"
#include "lib/vault.h"

namespace lanjian {
namespace {

using simdjson::dom::element;

// The request's id as compact JSON text, null when it has none.
std::string id_text(simdjson::dom::object request) {
  element id;
  if (request["id"].get(id)) return "null";
  std::string text;
  JsonWriter writer(text);
  write_json_value(writer, id);
  return text;
}

// Whether `text` is a JSON number, by the grammar alone (any size).
bool json_number(std::string_view text) {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at > start;
  };
  if (at < text.size() && text[at] == '-') ++at;
  if (at < text.size() && text[at] == '0') {
    ++at;
  } else if (!digits()) {
    return false;
  }
  if (at < text.size() && text[at] == '.' && (++at, !digits())) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (!digits()) return false;
  }
  return at == text.size();
}

// The id of a line the reader refused, when it is a number: the reader refuses one beyond 64
// bits with the whole line, yet the caller must still match the answer to its call, so the
// number is echoed as it came. Null otherwise.
std::string refused_line_id(std::string_view line) {
  simdjson::ondemand::parser parser;
  const simdjson::padded_string padded(line);
  simdjson::ondemand::document document;
  simdjson::ondemand::object request;
  simdjson::ondemand::value id;
  if (parser.iterate(padded).get(document) || document.get_object().get(request) ||
      request.find_field_unordered("id").get(id)) {
    return "null";
  }
  const std::string_view token = trim_white_space(id.raw_json_token());
  return json_number(token) ? std::string(token) : "null";
}

}  // namespace

Session::Session(HeadlessShell& shell, LineWriter& out, SessionCore core)
    : shell_(shell), out_(out), core_(std::move(core)) {}

void Session::run(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) serve(line);
  calls_.wait_idle();
}

void Session::serve(std::string_view line) {
  auto parsed = parse_json(parser_, line);
  if (!parsed) return answer_error(refused_line_id(line), describe(parsed.error()));
  simdjson::dom::object request;
  if (parsed->get(request)) return answer_error("null", "a request is one JSON object");
  std::string id = id_text(request);

  element field;
  if (!request["action"].get(field)) {
    std::string_view action;
    if (field.get(action)) return answer_error(id, "\"action\" must be text");
    std::optional<std::string> payload;
    if (element value; !request["payload"].get(value)) payload = simdjson::minify(value);
    // A client standing in for a window's page (the page's tests) names that window, so the
    // change event the call causes names it too.
    std::string_view window;
    if (!request["window"].get(field) && field.get(window)) {
      return answer_error(id, "\"window\" must be text");
    }
    // And the ticket of the snapshot that page holds.
    std::optional<std::uint64_t> held;
    if (!request["held"].get(field)) {
      std::uint64_t ticket = 0;
      if (field.get(ticket)) return answer_error(id, "\"held\" must be a snapshot's ticket");
      held = ticket;
    }
    const auto started = calls_.spawn(
        vault_lane(action), [this, id, action = std::string(action), payload = std::move(payload),
                             window = std::string(window), held] {
          const auto result = core_.vault(action, payload, Caller(window, held));
          if (!result) return answer_error(id, core_.words(result.error()));
          out_.write_object([&](auto& json) {
            json.key("id");
            json.raw(id);
            json.key("result");
            json.raw(*result);
          });
        });
    if (!started) answer_error(id, core_.words(started.error()));
    return;
  }
  if (!request["open_url"].get(field)) {
    std::string_view url;
    if (field.get(url)) return answer_error(id, "\"open_url\" must be text");
    const auto started = calls_.spawn(Lane::sync, [this, id, url = std::string(url)] {
      core_.receive_login(url);
      answer_done(id);
    });
    if (!started) answer_error(id, core_.words(started.error()));
    return;
  }
  if (!request["dialog"].get(field)) {
    // Queued at once, in the order of the lines, so a call sent after this line finds it.
    std::string_view path;
    if (field.is_null()) {
      shell_.queue_dialog_answer(std::nullopt);
    } else if (!field.get(path)) {
      shell_.queue_dialog_answer(std::string(path));
    } else {
      return answer_error(id, "\"dialog\" must be a path text or null");
    }
    return answer_done(id);
  }
  answer_error(id, "a request needs \"action\", \"open_url\" or \"dialog\"");
}

void Session::answer_error(const std::string& id, std::string_view message) {
  out_.write_object([&](auto& json) {
    json.key("error");
    json.string(message);
    json.key("id");
    json.raw(id);
  });
}

void Session::answer_done(const std::string& id) {
  out_.write_object([&](auto& json) {
    json.key("done");
    json.boolean(true);
    json.key("id");
    json.raw(id);
  });
}

}  // namespace lanjian
