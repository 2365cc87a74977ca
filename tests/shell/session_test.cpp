/*
 * Checks Session, which reads one JSON request per input line, passes each call to the
 * SessionCore's vault function and writes the answer as {"id":…,"result":…} or {"id":…,"error":…}.
 * Answers share the LineWriter with the shell's events. SessionTest's core echoes the action and
 * payload it received, so each answer shows what the session passed on and how it wrapped the
 * result. Calls run side by side and answer as they finish, and run returns only once all of them
 * have answered. Lines carrying "dialog" queue an answer for the next dialog, and lines carrying
 * "open_url" go to receive_login; both are answered with {"done":true,"id":…}. Malformed lines get
 * an error answer from the reader, and the session goes on.
 */
#include "shell/headless/session.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "shell/output_lines.h"

namespace lanjian {
namespace {

using namespace std::chrono_literals;
using testing_support::split_lines;

// Output that a test can wait on: the text as of the last flush, which the line writer does
// after every line.
class WatchedOutput : public std::stringbuf {
 public:
  // The predicate is checked before any waiting, so text already flushed returns true at once;
  // otherwise this returns false once the timeout passes without a match.
  bool wait_for(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return flushed_.wait_for(lock, timeout,
                             [&] { return written_.find(text) != std::string::npos; });
  }

 protected:
  // The buffer is copied on the flushing thread under the lock, so waiters on other threads only
  // ever read the copy. The notify comes after the lock is released, and returning 0 reports the
  // flush as successful.
  int sync() override {
    {
      std::lock_guard lock(mutex_);
      written_ = str();
    }
    flushed_.notify_all();
    return 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable flushed_;
  std::string written_;
};

// A session over a small core that answers with what reached it, so the tests see exactly
// what the session passed on and how it wrapped the answer.
class SessionTest : public ::testing::Test {
 protected:
  // receive_login records its URL through the shell as an open event prefixed "handled ", so a
  // test can see that the handling ran before the done answer.
  SessionTest() {
    core_.vault = [this](std::string_view action, std::optional<std::string_view> payload,
                         const Caller& caller) { return call(action, payload, caller); };
    core_.words = zh;
    core_.receive_login = [this](std::string_view url) {
      ASSERT_TRUE(shell_.open("handled " + std::string(url)));
    };
  }

  // Each call builds a fresh Session over the fixture's shell, writer and core. The lines returned
  // include both events and answers, in the order they were flushed.
  std::vector<std::string> run(std::string_view input) {
    std::istringstream in{std::string(input)};
    Session session(shell_, writer_, core_);
    session.run(in);
    return split_lines(output_.str());
  }

  Result<std::string> call(std::string_view action, std::optional<std::string_view> payload,
                           const Caller& caller) {
    if (action == "fail") return fail(ErrorCode::unknown_action);
    if (action == "notify") {
      if (auto emitted = shell_.emit("vault-changed", caller.window); !emitted) {
        return emitted.failure();
      }
    }
    if (action == "held") {
      // The held value is printed as a number when present, or as null, so a maximal 64-bit value
      // comes back digit for digit.
      return caller.held ? R"({"held":)" + std::to_string(*caller.held) + "}" : R"({"held":null})";
    }
    if (action == "choose") {
      auto path = shell_.pick_folder("选择备份目录");
      if (!path) return path.failure();
      // The first dereference unwraps the Result and the second the optional, which is empty when
      // the dialog was cancelled.
      return *path ? R"({"path":")" + **path + "\"}" : std::string(R"({"path":null})");
    }
    // Finishes only once the call sent after it has answered; the long limit only matters
    // when that never happens, so a loaded machine cannot fail the test.
    if (action == "slow" && !output_.wait_for(R"({"id":2,)", 120s)) return fail_text("starved");
    // Whatever text the session hands over is spliced in verbatim: "none" when no payload came,
    // and the text null for an explicit null payload.
    return R"({"action":")" + std::string(action) + R"(","payload":)" +
           std::string(payload.value_or(R"("none")")) + "}";
  }

  // Declaration order matters: the stream wraps the buffer, the writer the stream, and the shell
  // the writer, so each must be constructed before the next.
  WatchedOutput output_;
  std::ostream out_{&output_};
  LineWriter writer_{out_};
  HeadlessShell shell_{writer_};
  SessionCore core_;
};

// Ids of any JSON type are echoed, and a missing id becomes null. The payload comes back
// re-serialised, so [1, 2.5] loses its space and the object id's keys come out sorted.
TEST_F(SessionTest, CallsAnswerWithTheirIdAndTheResultSplicedRaw) {
  auto lines = run(R"({"id":1,"action":"snapshot"})"
                   "\n"
                   R"({"id":"a","action":"save","payload":{"title":"标题 \"x\"","tags":[1, 2.5]}})"
                   "\n"
                   R"({"action":"snapshot"})"
                   "\n"
                   R"({"payload":null,"id":[2],"action":"delete"})"
                   "\n"
                   R"({"id":{"z":1,"a":[true,null]},"action":"fail"})"
                   "\n");
  std::vector<std::string> expected = {
      R"({"id":1,"result":{"action":"snapshot","payload":"none"}})",
      R"({"id":"a","result":{"action":"save","payload":{"title":"标题 \"x\"","tags":[1,2.5]}}})",
      R"({"id":null,"result":{"action":"snapshot","payload":"none"}})",
      R"({"id":[2],"result":{"action":"delete","payload":null}})",
      R"({"error":"未知操作","id":{"a":[true,null],"z":1}})",
  };
  // Calls run side by side, so only the set of answers is fixed.
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

// The refused lines cover non-JSON, empty, non-object, a missing or miscased action, a non-string
// action, and wrong types for open_url and dialog. Each gets exactly an id and a non-empty error,
// with a null id when none could be read.
TEST_F(SessionTest, BadLinesAreAnsweredWithAnErrorAndTheSessionGoesOn) {
  struct Case {
    const char* line;
    nlohmann::json id;
  };
  const Case cases[] = {
      {"not json", nullptr},
      {"", nullptr},
      {"[1,2]", nullptr},
      {R"("action")", nullptr},
      {R"({"id":7})", 7},
      {R"({"id":8,"Action":"snapshot"})", 8},
      {R"({"id":9,"action":5})", 9},
      {R"({"id":10,"open_url":true})", 10},
      {R"({"id":"d","dialog":3})", "d"},
  };
  std::string input;
  for (const auto& c : cases) input += std::string(c.line) + "\n";
  input += R"({"id":99,"action":"snapshot"})";  // the last line may lack its newline

  const auto lines = run(input);
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  // The reader answers refused lines in input order, ahead of the final call, which is why answer
  // i can be matched to case i.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].line);
    const auto answer = nlohmann::json::parse(lines[i]);
    ASSERT_EQ(answer.size(), 2u) << lines[i];
    EXPECT_EQ(answer.at("id"), cases[i].id);
    ASSERT_TRUE(answer.at("error").is_string());
    EXPECT_FALSE(answer.at("error").get<std::string>().empty());
  }
  EXPECT_EQ(lines.back(), R"({"id":99,"result":{"action":"snapshot","payload":"none"}})");
}

// A number the reader cannot take refuses the line, but the caller still matches the answer
// to its call: an id is echoed as it came, however large.
TEST_F(SessionTest, AnIdBeyondSixtyFourBitsIsEchoedAsItCame) {
  // The large integers and 1e999 do not fit a 64-bit integer or a double, so each line is refused.
  // Its id is still copied from the input text, without the space that follows it there.
  const std::string ids[] = {"123456789012345678901234567890", "-99999999999999999999999", "1e999"};
  std::string input;
  for (const std::string& id : ids) input += R"({"id":)" + id + R"( ,"action":"snapshot"})" + "\n";
  const auto lines = run(input);
  ASSERT_EQ(lines.size(), std::size(ids));
  for (std::size_t i = 0; i < std::size(ids); ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_TRUE(lines[i].starts_with(R"({"error":")")) << lines[i];
    EXPECT_TRUE(lines[i].ends_with(R"(","id":)" + ids[i] + "}")) << lines[i];
  }
}

// "slow" cannot finish until id 2 has answered, which fixes the order. Both answers are present
// only because run waits for every call before returning.
TEST_F(SessionTest, OverlappingCallsAnswerAsTheyFinishAndTheSessionWaitsForAll) {
  const auto lines = run(R"({"id":1,"action":"slow"})"
                         "\n"
                         R"({"id":2,"action":"fast"})"
                         "\n");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"id":2,"result":{"action":"fast","payload":"none"}})",
                       R"({"id":1,"result":{"action":"slow","payload":"none"}})",
                   }));
}

// An event emitted while a call runs is written before that call's answer.
TEST_F(SessionTest, ACallsEventsComeBeforeItsAnswer) {
  const auto lines = run(R"({"id":1,"action":"notify"})");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"event":"vault-changed"})",
                       R"({"id":1,"result":{"action":"notify","payload":"none"}})",
                   }));
}

// A text "window" becomes the caller's window and shows as the event's sender, and a non-text
// window is refused. "held" accepts a value up to 18446744073709551615 and becomes null when
// absent, while -1 and a string are refused.
TEST_F(SessionTest, ACallStandsForTheWindowItNamesAndTheSnapshotItHolds) {
  auto lines = run(R"({"id":1,"action":"notify","window":"quick"})"
                   "\n"
                   R"({"id":2,"action":"notify","window":7})"
                   "\n"
                   R"({"id":3,"action":"held","window":"main","held":18446744073709551615})"
                   "\n"
                   R"({"id":4,"action":"held","window":"main"})"
                   "\n"
                   R"({"id":5,"action":"held","held":-1})"
                   "\n"
                   R"({"id":6,"action":"held","held":"7"})");
  // The refused lines are answered by the reader, the calls by their tasks: any may come first.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"error":"\"held\" must be a snapshot's ticket","id":5})",
                       R"({"error":"\"held\" must be a snapshot's ticket","id":6})",
                       R"({"error":"\"window\" must be text","id":2})",
                       R"({"event":"vault-changed","sender":"quick"})",
                       R"({"id":1,"result":{"action":"notify","payload":"none"}})",
                       R"({"id":3,"result":{"held":18446744073709551615}})",
                       R"({"id":4,"result":{"held":null}})",
                   }));
}

// Each case gets its own shell and core, whose vault ignores the action and opens a folder dialog,
// so the answer shows which queued answer, if any, that dialog took.
TEST(SessionDialogs, QueuedAnswersReachTheNextDialogsInOrder) {
  struct Case {
    const char* name;
    std::string input;
    const char* picked;
  };
  const std::string choose = R"({"id":"c","action":"choose"})";
  const Case cases[] = {
      {"a queued path",
       R"({"id":1,"dialog":"/备份"})"
       "\n" +
           choose,
       R"({"path":"/备份"})"},
      {"a queued cancel",
       R"({"id":1,"dialog":null})"
       "\n" +
           choose,
       R"({"path":null})"},
      {"nothing queued", choose, R"({"path":null})"},
      {"first in, first out",
       R"({"id":1,"dialog":"/first"})"
       "\n"
       R"({"id":2,"dialog":"/second"})"
       "\n" +
           choose,
       R"({"path":"/first"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    LineWriter writer(out);
    HeadlessShell shell(writer);
    SessionCore core;
    core.words = zh;
    core.vault = [&shell](std::string_view, std::optional<std::string_view>,
                          const Caller&) -> Result<std::string> {
      TRY_ASSIGN(const auto path, shell.pick_folder("选择备份目录"));
      return path ? R"({"path":")" + *path + "\"}" : std::string(R"({"path":null})");
    };
    std::istringstream in(c.input);
    Session(shell, writer, core).run(in);

    auto lines = split_lines(out.str());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              R"({"event":"dialog","kind":"folder","title":"选择备份目录"})");
    EXPECT_EQ(lines.back(), R"({"id":"c","result":)" + std::string(c.picked) + "}");
    // Every line before the dialog event and the final answer is a done answer, in input order,
    // whose ids run 1, 2, and so on.
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
      EXPECT_EQ(lines[i], R"({"done":true,"id":)" + std::to_string(i + 1) + "}");
    }
  }
}

// The open event written by receive_login comes first, showing that the done answer waits until
// the handling has returned.
TEST_F(SessionTest, AnOpenedUrlIsAnsweredOnceItsHandlingHasFinished) {
  const auto lines = run(R"({"id":5,"open_url":"tavrin://auth?state=abc"})");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"event":"open","target":"handled tavrin://auth?state=abc"})",
                       R"({"done":true,"id":5})",
                   }));
}

}  // namespace
}  // namespace lanjian
