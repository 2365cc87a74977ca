/*
 * Matches "--help", "-h" or "--version" only as whole arguments and builds the text to print: the
 * usage, or the name, a space, the version and a newline.
 */
#include "base/standard_options.h"

#include <algorithm>

namespace lanjian {

std::optional<std::string> standard_answer(std::span<const std::string_view> args,
                                           const ProgramText& program) {
  const auto given = [&args](std::string_view option) {
    return std::ranges::find(args, option) != args.end();
  };
  if (given("--help") || given("-h")) return std::string(program.usage);
  if (given("--version")) {
    return std::string(program.name) + ' ' + std::string(program.version) + '\n';
  }
  return std::nullopt;
}

}  // namespace lanjian
