/*
 * Checks that each HeadlessShell operation writes exactly one JSON event line through the
 * LineWriter, and keeps the window and dialog state the later calls depend on. The table test
 * gives each operation a fresh stream and shell, so it can compare the whole output with one
 * expected line. The fixture tests share one shell and read back what it wrote with split_lines.
 * They cover three behaviours: the main window exists from the start and the quick window only
 * after create_window; a failed call writes no event; and dialogs take queued answers first in,
 * first out, falling back to a cancel.
 */
#include "shell/headless/headless_shell.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "shell/headless/line_writer.h"
#include "shell/output_lines.h"

namespace lanjian {
namespace {

using testing_support::split_lines;

// The label "quick" is what the create event shows and what later window calls must name.
WindowOptions quick_window() {
  return {.label = "quick", .page = "index.html?quick=1", .title = "岚笺 · 快速复制"};
}

// The members are declared in dependency order (stream, then writer, then shell) because each is
// built holding the one before it; reordering them would hand a member an unconstructed stream.
class HeadlessShellTest : public ::testing::Test {
 protected:
  // Everything the shared shell has written so far, one entry per newline-terminated line.
  std::vector<std::string> lines() const { return split_lines(out_.str()); }

  std::ostringstream out_;
  LineWriter writer_{out_};
  HeadlessShell shell_{writer_};
};

TEST_F(HeadlessShellTest, EveryPlatformOperationWritesItsEventLine) {
  struct Case {
    const char* name;
    std::function<void(HeadlessShell&)> operation;
    const char* line;
  };
  // In every expected line the keys are in alphabetical order, which is why the exit line puts
  // "code" before "event"; non-ASCII text is written as is, and only the quote characters are
  // escaped.
  const Case cases[] = {
      {"tray shown", [](auto& shell) { ASSERT_TRUE(shell.set_tray_visible(true)); },
       R"({"event":"tray","visible":true})"},
      {"tray hidden", [](auto& shell) { ASSERT_TRUE(shell.set_tray_visible(false)); },
       R"({"event":"tray","visible":false})"},
      {"change event", [](auto& shell) { ASSERT_TRUE(shell.emit("vault-changed", "")); },
       R"({"event":"vault-changed"})"},
      {"change event caused by a window",
       [](auto& shell) { ASSERT_TRUE(shell.emit("vault-changed", "quick")); },
       R"({"event":"vault-changed","sender":"quick"})"},
      {"open, text unescaped except quotes",
       [](auto& shell) { ASSERT_TRUE(shell.open("/数据/\"备份\"")); },
       R"({"event":"open","target":"/数据/\"备份\""})"},
      {"folder picker", [](auto& shell) { ASSERT_TRUE(shell.pick_folder("选择备份目录")); },
       R"({"event":"dialog","kind":"folder","title":"选择备份目录"})"},
      {"save dialog", [](auto& shell) { ASSERT_TRUE(shell.save_file("岚笺-2026-01-02.md")); },
       R"({"event":"dialog","kind":"save","name":"岚笺-2026-01-02.md"})"},
      {"show", [](auto& shell) { ASSERT_TRUE(shell.window("main", WindowOp::show)); },
       R"({"event":"window","label":"main","op":"show"})"},
      {"focus", [](auto& shell) { ASSERT_TRUE(shell.window("main", WindowOp::focus)); },
       R"({"event":"window","label":"main","op":"focus"})"},
      {"unminimize", [](auto& shell) { ASSERT_TRUE(shell.window("main", WindowOp::unminimize)); },
       R"({"event":"window","label":"main","op":"unminimize"})"},
      {"hide", [](auto& shell) { ASSERT_TRUE(shell.window("main", WindowOp::hide)); },
       R"({"event":"window","label":"main","op":"hide"})"},
      {"close", [](auto& shell) { ASSERT_TRUE(shell.window("main", WindowOp::close)); },
       R"({"event":"window","label":"main","op":"close"})"},
      {"create", [](auto& shell) { ASSERT_TRUE(shell.create_window(quick_window())); },
       R"({"event":"window","label":"quick","op":"create"})"},
      {"exit", [](auto& shell) { shell.exit(0); }, R"({"code":0,"event":"exit"})"},
  };
  // Each case builds its own stream and shell, so the output holds only that operation's line and
  // the fixture's shell stays untouched.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    LineWriter writer(out);
    HeadlessShell shell(writer);
    c.operation(shell);
    // The trailing newline is part of the expectation: each event must be a whole line.
    EXPECT_EQ(out.str(), std::string(c.line) + "\n");
  }
}

TEST_F(HeadlessShellTest, TheMainWindowExistsFromTheStartAndTheQuickWindowOnceCreated) {
  EXPECT_TRUE(shell_.has_window("main"));
  EXPECT_FALSE(shell_.has_window("quick"));

  // Acting on a label that has not been created fails with no_window, and nothing is written.
  const auto missing = shell_.window("quick", WindowOp::show);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), fail(ErrorCode::no_window, "quick"));
  EXPECT_TRUE(lines().empty()) << "no event for a window that does not exist";

  ASSERT_TRUE(shell_.create_window(quick_window()));
  EXPECT_TRUE(shell_.has_window("quick"));
  EXPECT_TRUE(shell_.window("quick", WindowOp::focus));

  // A second create with the same label fails with window_exists; the two expected lines show that
  // neither failure wrote an event.
  const auto again = shell_.create_window(quick_window());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), fail(ErrorCode::window_exists, "quick"));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         R"({"event":"window","label":"quick","op":"create"})",
                         R"({"event":"window","label":"quick","op":"focus"})",
                     }));
}

TEST_F(HeadlessShellTest, AClosedWindowStillExists) {
  // A close is a request; the close rule hides rather than destroys.
  ASSERT_TRUE(shell_.create_window(quick_window()));
  // The close call succeeds and writes its event, yet has_window stays true for the closed window.
  ASSERT_TRUE(shell_.window("quick", WindowOp::close));
  EXPECT_TRUE(shell_.has_window("quick"));
  EXPECT_TRUE(shell_.has_window("main"));
}

// Answers are consumed in queue order whatever the dialog kind: path, cancel, path, then an empty
// queue, which the fourth call sees as a cancel.
TEST_F(HeadlessShellTest, DialogsTakeQueuedAnswersInOrderAndCancelWhenNoneIsQueued) {
  shell_.queue_dialog_answer("/backups/one");
  shell_.queue_dialog_answer(std::nullopt);
  shell_.queue_dialog_answer("/exports/岚笺.md");

  const auto first = shell_.pick_folder("选择备份目录");
  const auto second = shell_.save_file("a.md");
  const auto third = shell_.save_file("b.md");
  const auto fourth = shell_.pick_folder("选择备份目录");
  // Success here wraps an optional, so a cancelled dialog is still a successful call whose value
  // is nullopt.
  ASSERT_TRUE(first && second && third && fourth);
  EXPECT_EQ(*first, std::optional<std::string>("/backups/one"));
  EXPECT_EQ(*second, std::nullopt);
  EXPECT_EQ(*third, std::optional<std::string>("/exports/岚笺.md"));
  EXPECT_EQ(*fourth, std::nullopt);
  EXPECT_EQ(lines().size(), 4u) << "every dialog shown writes its event, answered or not";
}

// The version must be tagged "linux" and its text must begin with a digit, as a kernel release
// number does.
TEST_F(HeadlessShellTest, OsVersionIsTheLinuxKernelRelease) {
  const auto version = shell_.os_version();
  ASSERT_TRUE(version);
  EXPECT_EQ(version->member, "linux");
  ASSERT_FALSE(version->text.empty());
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version->text[0]))) << version->text;
}

}  // namespace
}  // namespace lanjian
