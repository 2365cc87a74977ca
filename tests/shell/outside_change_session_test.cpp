// Two processes on one data directory: a session stands for the running application, a
// single call for a script writing the library from a terminal.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/cli_fixture.h"

namespace lanjian::testing_support {
namespace {

using namespace std::chrono_literals;

// The next vault-changed event among the lines written within `limit`.
bool vault_changed_within(Process& session, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    const auto line = session.read_line(left);
    if (!line) return false;
    if (parse_line(*line) == json{{"event", "vault-changed"}}) return true;
  }
}

TEST_F(Cli, AnotherProcessesWriteReachesTheRunningSessionWithinASecond) {
  Process session = start_session();
  const json ready = call(session, 1, "snapshot");
  ASSERT_TRUE(ready.contains("result")) << ready.dump();

  const auto written =
      run(with_data_dir({"call", "save", new_prompt("外部", "from a script").dump()}));
  ASSERT_EQ(written.status, 0) << written.err;
  const auto after_write = std::chrono::steady_clock::now();
  EXPECT_TRUE(vault_changed_within(session, 1s));
  EXPECT_LT(std::chrono::steady_clock::now() - after_write, 1s);

  // The session's snapshot now has the prompt the other process wrote.
  const json reloaded = call(session, 2, "snapshot");
  ASSERT_EQ(reloaded["result"]["entries"].size(), 1u);
  EXPECT_EQ(reloaded["result"]["entries"][0]["title"], "外部");

  // Nothing further while nothing changes.
  EXPECT_FALSE(vault_changed_within(session, 600ms));
}

}  // namespace
}  // namespace lanjian::testing_support
