#pragma once

// --help and --version, which every program answers before it starts anything (a display, a
// data folder, a database), so they work anywhere, a build machine or a server included.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lanjian {

struct ProgramText {
  std::string_view name;     // "lanjian-cli"
  std::string_view version;  // the bundle's
  std::string_view usage;    // the full help text
};

// What to print on standard output (and then end with status 0) when an argument is --help
// (or -h) or --version; help wins when both are there. Nothing when neither is.
[[nodiscard]] std::optional<std::string> standard_answer(std::span<const std::string_view> args,
                                                         const ProgramText& program);

}  // namespace lanjian
