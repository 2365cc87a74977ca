#include "base/standard_options.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace lanjian {
namespace {

const ProgramText kProgram{.name = "lanjian-x", .version = "1.2.3", .usage = "usage: lanjian-x\n"};

struct Case {
  std::vector<std::string_view> args;
  std::optional<std::string> answer;
};

TEST(StandardOptions, AnswersHelpAndVersionWhereverTheyStand) {
  const std::vector<Case> cases = {
      {{"--version"}, "lanjian-x 1.2.3\n"},
      {{"--help"}, "usage: lanjian-x\n"},
      {{"-h"}, "usage: lanjian-x\n"},
      {{"--data-dir", "d", "--version"}, "lanjian-x 1.2.3\n"},
      {{"user", "add", "--help"}, "usage: lanjian-x\n"},
      // Help is the longer answer and says the version's option too.
      {{"--version", "--help"}, "usage: lanjian-x\n"},
      {{}, std::nullopt},
      {{"serve"}, std::nullopt},
      // Only the whole word: a value that merely starts like one is a value.
      {{"--versions"}, std::nullopt},
      {{"--help=all"}, std::nullopt},
  };
  for (const auto& each : cases) {
    std::string line;
    for (const auto arg : each.args) line += std::string(arg) + ' ';
    EXPECT_EQ(standard_answer(each.args, kProgram), each.answer) << line;
  }
}

}  // namespace
}  // namespace lanjian
