// lanjian-cli under a burst of overlapping calls: its threads stay bounded however many
// calls wait, and every call is answered.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "lib/tasks.h"
#include "shell/cli_fixture.h"

namespace lanjian::testing_support {
namespace {

class SessionThreads : public Cli {};

std::size_t thread_count(pid_t pid) {
  std::error_code gone;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", gone);
  if (gone) return 0;
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST_F(SessionThreads, TwoThousandOverlappingCallsStayWithinTheWorkerBound) {
  Process session = start_session();
  constexpr int kCalls = 2000;
  std::string burst;
  for (int id = 0; id < kCalls; ++id) {
    json request = {{"id", id}, {"action", id % 4 ? "snapshot" : "save"}};
    if (id % 4 == 0) request["payload"] = new_prompt("标题 " + std::to_string(id), "正文");
    burst += request.dump() + "\n";
  }
  session.write(burst);

  std::set<int> answered;
  std::size_t peak = 0;
  while (answered.size() < kCalls) {
    peak = std::max(peak, thread_count(session.pid()));
    const auto line = session.read_line();
    ASSERT_TRUE(line) << "answers stopped after " << answered.size();
    const json parsed = parse_line(*line);
    if (!parsed.contains("id")) continue;
    ASSERT_TRUE(parsed.contains("result")) << *line;
    answered.insert(parsed["id"].get<int>());
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kCalls));
  // The main thread and whatever the system libraries start for themselves, besides the
  // workers.
  EXPECT_LE(peak, Tasks::kMaxWorkers + 4);
  const auto finished = session.finish();
  EXPECT_EQ(finished.status, 0) << finished.err;

  // Every acknowledged save is in the library.
  Process check = start_session();
  const json snapshot = call(check, "s", "snapshot")["result"];
  EXPECT_EQ(snapshot["entries"].size(), static_cast<std::size_t>(kCalls / 4));
}

}  // namespace
}  // namespace lanjian::testing_support
