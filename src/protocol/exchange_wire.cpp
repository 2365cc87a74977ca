/*
 * Builds and reads the bodies of the sign-in exchange, and the bearer header that carries the
 * session on every later request. Writers produce JSON through JsonWriter. Each reader parses with
 * its own local simdjson parser, so anything it returns is copied out of that parser first. The
 * one exception is read_bearer, whose result is a view into its own argument.
 */
#include "protocol/exchange_wire.h"

#include <simdjson.h>

#include "base/json_value.h"
#include "base/json_writer.h"

namespace lanjian::protocol {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

constexpr std::string_view kBearer = "Bearer ";

}  // namespace

std::string exchange_body(std::string_view token) {
  std::string body;
  JsonWriter json(body);
  json.begin_object();
  json.key("token");
  json.string(token);
  json.end_object();
  return body;
}

std::optional<std::string> read_exchange_body(std::string_view body) {
  simdjson::dom::parser parser;
  const auto parsed = parse_json(parser, body);
  std::string_view token;
  // The token is copied because its view points into the local parser's memory, which is gone once
  // the function returns.
  if (!parsed || (*parsed)["token"].get_string().get(token)) return std::nullopt;
  return std::string(token);
}

std::string exchange_answer(std::string_view user_id, std::string_view email) {
  std::string text;
  JsonWriter writer(text);
  writer.begin_object();
  writer.key("user");
  writer.begin_object();
  // `email` is written before `id` so the nested object's keys come out in ascending order.
  writer.key("email");
  writer.string(email);
  writer.key("id");
  writer.string(user_id);
  writer.end_object();
  writer.end_object();
  return text;
}

Result<ExchangedAccount> read_exchange_answer(std::string_view body) {
  simdjson::dom::parser parser;
  TRY_ASSIGN(const element answer, parse_json(parser, body));
  element user;
  if (answer.type() != element_type::OBJECT || answer["user"].get(user))
    return fail(ErrorCode::no_account);
  std::string_view id;
  if (user.type() != element_type::OBJECT || user["id"].get_string().get(id)) {
    return fail(ErrorCode::no_account);
  }
  // The whole `user` object is rewritten into `user`, so members besides `id` and `email` are
  // carried along too.
  ExchangedAccount account{{}, std::string(id)};
  JsonWriter writer(account.user);
  write_json_value(writer, user);
  return account;
}

std::string bearer_authorization(std::string_view session) {
  return std::string(kBearer) + std::string(session);
}

std::optional<std::string_view> read_bearer(std::string_view authorization) {
  // The prefix match is case-sensitive, so "bearer x" presents no session. "Bearer " with nothing
  // after it is refused at the next step.
  if (!authorization.starts_with(kBearer)) return std::nullopt;
  const std::string_view session = authorization.substr(kBearer.size());
  if (session.empty()) return std::nullopt;
  return session;
}

}  // namespace lanjian::protocol
