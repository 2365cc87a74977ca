#pragma once

// The command line of lanjian-cli:
//   lanjian-cli [--data-dir DIR] [--service URL] [--periodic-sync] COMMAND [ARGS]

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lanjian {

inline constexpr std::string_view kCliUsage =
    "usage: lanjian-cli [--data-dir DIR] [--service URL] [--periodic-sync] COMMAND [ARGS]\n"
    "       lanjian-cli --help | --version\n"
    "\n"
    "options:\n"
    "  --data-dir DIR    the application data directory (default: the desktop application's)\n"
    "  --service URL     base URL of the account service, no trailing slash\n"
    "  --periodic-sync   also run the periodic sync task\n"
    "\n"
    "commands:\n"
    "  session                JSON requests on standard input, one per line; answers and\n"
    "                         events on standard output\n"
    "  call ACTION [PAYLOAD]  one vault call; the JSON result on standard output\n"
    "  fetch                  one HTTP request for the desktop program, which sends its\n"
    "                         update checks through it (its own format on standard input\n"
    "                         and output)\n";

enum class CliCommand { session, call, fetch };

struct CliArguments {
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::string> service_url;
  bool periodic_sync = false;
  CliCommand command = CliCommand::session;
  // For `call`: the action and the payload's JSON text, already checked to be readable.
  std::string action;
  std::optional<std::string> payload;
};

// The arguments after the program name, or what is wrong with them.
[[nodiscard]] Result<CliArguments> parse_cli_arguments(std::span<const std::string_view> args);

}  // namespace lanjian
