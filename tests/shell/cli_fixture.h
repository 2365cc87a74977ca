#pragma once

// lanjian-cli in a fresh data directory, for the tests that drive it from outside as a
// user's script does: real processes, every output line read back with an independent parser.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/process.h"

namespace lanjian::testing_support {

namespace fs = std::filesystem;
using nlohmann::json;

// A prompt as the page sends it for a new entry.
inline json new_prompt(std::string_view title, std::string_view body) {
  return {{"id", ""},         {"title", title},   {"body", body},
          {"tags", {"工作"}}, {"created_at", ""}, {"updated_at", ""}};
}

// Parses an output line and checks it has the form every line must have: compact, keys in
// ascending byte order at every level, non-ASCII text unescaped.
inline json parse_line(const std::string& line) {
  json parsed = json::parse(line);
  EXPECT_EQ(parsed.dump(), line) << "not in the canonical compact form";
  return parsed;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lanjian-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    data_dir_ = root_ / "data";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::vector<std::string> with_data_dir(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--data-dir", data_dir_.string()});
    return args;
  }

  Process::Finished run(const std::vector<std::string>& args,
                        const std::vector<std::string>& environment = {}) const {
    Process process(LANJIAN_CLI_PATH, args, environment);
    return process.finish();
  }

  // Output lines up to and including the answer to `id`; events and other answers come
  // before it.
  static std::vector<json> until_answer(Process& process, const json& id) {
    std::vector<json> lines;
    while (auto line = process.read_line()) {
      lines.push_back(parse_line(*line));
      if (lines.back().contains("id") && lines.back()["id"] == id) return lines;
    }
    ADD_FAILURE() << "no answer for id " << id.dump();
    return lines;
  }

  static json call(Process& process, const json& id, std::string_view action,
                   const json& payload = nullptr) {
    json request = {{"id", id}, {"action", action}};
    if (!payload.is_null()) request["payload"] = payload;
    process.write_line(request.dump());
    return until_answer(process, id).back();
  }

  Process start_session(const std::vector<std::string>& options = {}) const {
    auto args = with_data_dir(options);
    args.push_back("session");
    return Process(LANJIAN_CLI_PATH, args);
  }

  fs::path root_;
  fs::path data_dir_;
};

}  // namespace lanjian::testing_support
