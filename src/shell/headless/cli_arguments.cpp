/*
 * Turns the arguments after the program name into CliArguments: leading "--" options first, then
 * one command and its arguments. The first problem found ends the parse with a text naming it.
 */
#include "shell/headless/cli_arguments.h"

#include <simdjson.h>

#include "base/error_words.h"
#include "base/json_value.h"

namespace lanjian {
namespace {

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace

Result<CliArguments> parse_cli_arguments(std::span<const std::string_view> args) {
  CliArguments parsed;
  std::size_t at = 0;
  // Options end at the first argument that does not begin with "--". A repeated --data-dir or
  // --service keeps its last value.
  for (; at < args.size() && args[at].starts_with("--"); ++at) {
    const std::string_view option = args[at];
    if (option == "--periodic-sync") {
      parsed.periodic_sync = true;
      continue;
    }
    if (option != "--data-dir" && option != "--service") {
      return fail_text("unknown option " + quoted(option));
    }
    // The value is simply the next argument, even one beginning with "--": "--service
    // --periodic-sync" sets the URL to "--periodic-sync".
    if (++at == args.size()) return fail_text(quoted(option) + " needs a value");
    if (option == "--data-dir") {
      parsed.data_dir = std::filesystem::path(args[at]);
    } else {
      parsed.service_url = std::string(args[at]);
    }
  }
  if (at == args.size()) return fail_text("missing command");

  const std::string_view command = args[at++];
  const auto rest = args.subspan(at);
  if (command == "session") {
    if (!rest.empty()) return fail_text("\"session\" takes no arguments");
    parsed.command = CliCommand::session;
    return parsed;
  }
  if (command == "fetch") {
    if (!rest.empty()) return fail_text("\"fetch\" takes no arguments");
    parsed.command = CliCommand::fetch;
    return parsed;
  }
  if (command != "call") return fail_text("unknown command " + quoted(command));
  if (rest.empty()) return fail_text("\"call\" needs an action");
  if (rest.size() > 2) return fail_text("\"call\" takes an action and at most one payload");
  parsed.command = CliCommand::call;
  parsed.action = std::string(rest[0]);
  if (rest.size() == 2) {
    simdjson::dom::parser parser;
    // The payload is only checked for readability here. Its text is kept exactly as given, so
    // nothing parsed has to outlive this local parser.
    if (auto payload = parse_json(parser, rest[1]); !payload) {
      return fail_text("unreadable payload: " + describe(payload.error()));
    }
    parsed.payload = std::string(rest[1]);
  }
  return parsed;
}

}  // namespace lanjian
