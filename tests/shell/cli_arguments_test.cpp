/*
 * Checks parse_cli_arguments on word lists. Options come before the command and fill data_dir,
 * service_url and periodic_sync. The command selects session, fetch or call, and call takes an
 * action and at most one payload. Every malformed list must fail with one exact message, read
 * through said(). A call payload that does not parse as a single JSON text must fail with a
 * message starting "unreadable payload: ".
 */
#include "shell/headless/cli_arguments.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace lanjian {
namespace {

// Lets each test write its words as a braced list of literals. The vector holds only views, which
// is fine because string literals live for the whole run.
Result<CliArguments> parse(std::vector<std::string_view> words) {
  return parse_cli_arguments(words);
}

TEST(CliArguments, ReadsOptionsBeforeTheCommand) {
  const auto session = parse(
      {"--data-dir", "/tmp/岚笺", "--service", "http://127.0.0.1:9", "--periodic-sync", "session"});
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->data_dir, std::filesystem::path("/tmp/岚笺"));
  EXPECT_EQ(session->service_url, std::optional<std::string>("http://127.0.0.1:9"));
  EXPECT_TRUE(session->periodic_sync);
  EXPECT_EQ(session->command, CliCommand::session);

  const auto bare = parse({"session"});
  ASSERT_TRUE(bare) << bare.error();
  // Options that are left out stay unset: the parser supplies no default directory or service of
  // its own.
  EXPECT_EQ(bare->data_dir, std::nullopt);
  EXPECT_EQ(bare->service_url, std::nullopt);
  EXPECT_FALSE(bare->periodic_sync);

  const auto fetch = parse({"fetch"});
  ASSERT_TRUE(fetch) << fetch.error();
  EXPECT_EQ(fetch->command, CliCommand::fetch);
}

TEST(CliArguments, CallTakesAnActionAndAnOptionalPayload) {
  const auto without = parse({"call", "snapshot"});
  ASSERT_TRUE(without) << without.error();
  EXPECT_EQ(without->command, CliCommand::call);
  EXPECT_EQ(without->action, "snapshot");
  EXPECT_EQ(without->payload, std::nullopt);

  // An action is passed on as given: the core decides what it names.
  const auto with = parse({"--data-dir", "d", "call", "--odd", R"( {"id": "x"} )"});
  ASSERT_TRUE(with) << with.error();
  // Words after call are taken by position, so a word starting with dashes becomes the action
  // rather than an option, and the payload keeps its surrounding spaces.
  EXPECT_EQ(with->action, "--odd");
  EXPECT_EQ(with->payload, std::optional<std::string>(R"( {"id": "x"} )"));
}

TEST(CliArguments, InvocationErrors) {
  struct Case {
    std::vector<std::string_view> words;
    const char* message;
  };
  // An option with no value is reported as such, not as a missing command, and -h counts as an
  // unknown command, not as a help option.
  const Case cases[] = {
      {{}, "missing command"},
      {{"--data-dir", "d"}, "missing command"},
      {{"--verbose", "session"}, "unknown option \"--verbose\""},
      {{"--data-dir"}, "\"--data-dir\" needs a value"},
      {{"--service"}, "\"--service\" needs a value"},
      {{"serve"}, "unknown command \"serve\""},
      {{"-h"}, "unknown command \"-h\""},
      {{"session", "extra"}, "\"session\" takes no arguments"},
      {{"fetch", "http://127.0.0.1"}, "\"fetch\" takes no arguments"},
      {{"call"}, "\"call\" needs an action"},
      {{"call", "save", "{}", "{}"}, "\"call\" takes an action and at most one payload"},
  };
  for (const auto& c : cases) {
    std::string joined;
    // Joins the words, each followed by a space, so a failing case can be told apart in the trace.
    for (auto word : c.words) joined += std::string(word) + " ";
    SCOPED_TRACE(joined);
    const auto parsed = parse(c.words);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(said(parsed.error()), c.message);
  }
}

TEST(CliArguments, AnUnreadablePayloadIsAnInvocationError) {
  // The empty string, truncated or malformed JSON, and two values in a row all count as
  // unreadable.
  for (std::string_view payload : {"", "{", "{\"a\":}", "[1,]", "{} {}", "\"\xff\""}) {
    SCOPED_TRACE(payload);
    const auto parsed = parse({"call", "save", payload});
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(said(parsed.error()).starts_with("unreadable payload: ")) << parsed.error();
  }
}

}  // namespace
}  // namespace lanjian
