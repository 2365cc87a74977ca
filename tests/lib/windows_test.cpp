#include "lib/windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "app_fixture.h"
#include "broken_guard.h"

namespace lanjian::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Call = FakeShell::WindowCall;

class WindowsTest : public AppFixture {};

TEST_F(WindowsTest, ShowMainTriesEveryStepInOrder) {
  shell.set_failure("unminimize", "not minimised");
  show_main(*app);
  EXPECT_THAT(shell.window_calls,
              ElementsAre(Call{"main", "show"}, Call{"main", "unminimize"}, Call{"main", "focus"}));
}

TEST_F(WindowsTest, ShowMainNeverRecreatesTheMainWindow) {
  shell.remove_window("main");
  show_main(*app);
  EXPECT_THAT(shell.window_calls, IsEmpty());
  EXPECT_THAT(shell.created, IsEmpty());
}

TEST_F(WindowsTest, ShowQuickCreatesOnceThenShowsAndFocuses) {
  show_quick(*app);
  // Its size and title take effect in a real window: tests/desktop/tray_test.cpp.
  ASSERT_EQ(shell.created.size(), 1u);
  EXPECT_EQ(shell.created[0].label, "quick");
  EXPECT_TRUE(shell.created[0].summoned);
  EXPECT_THAT(shell.window_calls, ElementsAre(Call{"quick", "create"}, Call{"quick", "focus"}));
  // Its page readies the search for a new query on every show.
  EXPECT_THAT(shell.events, ElementsAre("quick-shown"));

  ASSERT_TRUE(shell.window("quick", WindowOp::hide));
  shell.window_calls.clear();
  show_quick(*app);
  EXPECT_EQ(shell.created.size(), 1u);
  EXPECT_THAT(shell.window_calls, ElementsAre(Call{"quick", "show"}, Call{"quick", "focus"}));
  EXPECT_EQ(shell.visible("quick"), true);
  EXPECT_THAT(shell.events, ElementsAre("quick-shown", "quick-shown"));

  hide_quick(*app);
  EXPECT_EQ(shell.visible("quick"), false);
}

// Prepared at start, the quick window is made hidden, once; its first show is then a show.
TEST_F(WindowsTest, PrepareQuickCreatesItHiddenOnceAndShowQuickShowsThatWindow) {
  prepare_quick(*app);
  prepare_quick(*app);
  ASSERT_EQ(shell.created.size(), 1u);
  EXPECT_TRUE(shell.created[0].hidden);
  EXPECT_TRUE(shell.created[0].summoned);
  EXPECT_EQ(shell.visible("quick"), false);
  EXPECT_THAT(shell.events, IsEmpty()) << "nothing tells its page it was shown";

  shell.window_calls.clear();
  show_quick(*app);
  EXPECT_EQ(shell.created.size(), 1u);
  EXPECT_THAT(shell.window_calls, ElementsAre(Call{"quick", "show"}, Call{"quick", "focus"}));
  EXPECT_EQ(shell.visible("quick"), true);
  EXPECT_THAT(shell.events, ElementsAre("quick-shown"));

  paste_from_quick(*app);
  EXPECT_EQ(shell.visible("quick"), false);
}

TEST_F(WindowsTest, TitlesFollowTheLanguage) {
  EXPECT_EQ(window_title("quick", "en"), "岚笺 · Quick copy");
  EXPECT_EQ(window_title("quick", "zh"), "岚笺 · 快速复制");
  EXPECT_EQ(window_title("main", "en"), "岚笺");
}

// Quitting from the tray asks the main page first (it may hold unsaved input); without a
// main window there is no one to ask, and a page that cannot be told cannot answer.
TEST_F(WindowsTest, RequestQuitAsksTheMainPageWhenThereIsOne) {
  request_quit(*app);
  EXPECT_THAT(shell.events, ElementsAre("quit-requested to main"));
  EXPECT_THAT(shell.exit_codes, IsEmpty());

  shell.set_failure("emit", "view gone");
  request_quit(*app);
  EXPECT_THAT(shell.exit_codes, ElementsAre(0));

  shell.remove_window("main");
  request_quit(*app);
  EXPECT_THAT(shell.exit_codes, ElementsAre(0, 0));
}

TEST_F(WindowsTest, ShowQuickGivesUpQuietlyWhenCreationFails) {
  shell.set_failure("create", "no display");
  show_quick(*app);
  EXPECT_THAT(shell.window_calls, ElementsAre(Call{"quick", "create"}));
  EXPECT_EQ(shell.visible("quick"), std::nullopt);
}

TEST_F(WindowsTest, NotifyEmitsTheChangeWithItsSenderAndIgnoresAFailure) {
  notify(*app, "quick");
  notify(*app, "");
  EXPECT_THAT(shell.events, ElementsAre("vault-changed", "vault-changed"));
  EXPECT_THAT(shell.senders, ElementsAre("quick", ""));
  shell.set_failure("emit", "no windows");
  notify(*app, "main");
  EXPECT_THAT(shell.events, ElementsAre("vault-changed", "vault-changed"));
}

TEST_F(WindowsTest, CloseRule) {
  struct Case {
    const char* name;
    const char* label;
    bool tray;
    bool hosted;
    bool broken_store;
    CloseOutcome expected;
  };
  const Case cases[] = {
      {"quick with tray", "quick", true, true, false, CloseOutcome::hide},
      {"quick without tray", "quick", false, true, false, CloseOutcome::hide},
      {"quick without a tray host", "quick", true, false, false, CloseOutcome::hide},
      {"quick with a broken store", "quick", false, true, true, CloseOutcome::hide},
      {"main with tray", "main", true, true, false, CloseOutcome::hide},
      {"main with tray but no host to show it", "main", true, false, false, CloseOutcome::quit},
      {"main without tray", "main", false, true, false, CloseOutcome::quit},
      {"main with a broken store", "main", true, true, true, CloseOutcome::exit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp fresh;
    fresh.store_tray(c.tray);
    fresh.state->tray_hosted = c.hosted;
    if (c.broken_store) break_by_throwing_inside(fresh.state->store);
    EXPECT_EQ(close_outcome(*fresh.app, c.label), c.expected);
  }
}

// The main thread applies the close rule while a worker may hold the store and wait for the
// main thread: the rule must answer without the store (were it to wait, this test would hang).
TEST_F(WindowsTest, TheCloseRuleAnswersWhileAnotherThreadHoldsTheStore) {
  store_tray(false);
  std::latch held(1);
  std::latch answered(1);
  std::jthread worker([&] {
    auto lock = locked(*state);
    held.count_down();
    answered.wait();
  });
  held.wait();
  EXPECT_EQ(close_outcome(*app, "main"), CloseOutcome::quit);
  answered.count_down();
}

// Without the tray, closing the main window is a way out like the tray's Quit: its page is
// asked first (it may hold a draft) and the window stays meanwhile; a page that cannot be
// asked holds nothing, and the application ends.
TEST_F(WindowsTest, ClosingTheMainWindowWithoutTrayAsksItsPageFirst) {
  store_tray(false);
  ASSERT_TRUE(shell.create_window(quick_window_options()));
  shell.events.clear();
  ASSERT_TRUE(shell.window("main", WindowOp::close));
  EXPECT_THAT(shell.events, ElementsAre("quit-requested to main"));
  EXPECT_THAT(shell.exit_codes, IsEmpty());
  EXPECT_EQ(shell.visible("main"), true);

  shell.set_failure("emit", "page still loading");
  ASSERT_TRUE(shell.window("main", WindowOp::close));
  EXPECT_THAT(shell.exit_codes, ElementsAre(0));
}

TEST_F(WindowsTest, ExitEndsTheLoopWithStatusZero) {
  exit_application(*app);
  EXPECT_THAT(shell.exit_codes, ElementsAre(0));
}

}  // namespace
}  // namespace lanjian::testing
