// The pick's paste over fake clipboards and keyboards: the steps in their order whatever
// the desktop's way of pressing keys, the choice of that way, and the paste keys by window
// class. The real X11 path is in tests/desktop/paste_test.cpp.

#include "shell/gtk/pick_paste.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/paste_keyboard.h"
#include "shell/gtk/paste_keys.h"

namespace lanjian::gtk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every step of both fakes, in one list, in the order they happened.
using Steps = std::vector<std::string>;

class FakeClipboard final : public PickClipboard {
 public:
  explicit FakeClipboard(Steps& steps) : steps_(steps) {}
  void remember() override { steps_.push_back("remember"); }
  void offer_pick(bool primary, std::function<void()> ready, std::function<void()> taken) override {
    steps_.push_back(primary ? "offer as clipboard and primary" : "offer as clipboard");
    taken_ = std::move(taken);
    ready();
  }
  void give_back() override { steps_.push_back("give back"); }
  // A program reads the pick.
  void read() {
    steps_.push_back("read");
    if (taken_) std::exchange(taken_, nullptr)();
  }

 private:
  Steps& steps_;
  std::function<void()> taken_;
};

class FakeKeyboard final : public PasteKeyboard {
 public:
  FakeKeyboard(Steps& steps, std::optional<PasteKey> key, bool presses)
      : steps_(steps), key_(key), presses_(presses) {}
  std::optional<PasteKey> key_for(unsigned long window) override {
    steps_.push_back("key for " + std::to_string(window));
    return key_;
  }
  void press(unsigned long window, const PasteKey& key, std::function<void(bool)> done) override {
    steps_.push_back("press " + std::string(key.key) + " in " + std::to_string(window));
    done(presses_);
  }

 private:
  Steps& steps_;
  std::optional<PasteKey> key_;
  bool presses_;
};

struct Flow {
  Steps steps;
  FakeClipboard clipboard{steps};
  int unpressed = 0;
  std::unique_ptr<PickPaste> paste;

  Flow(std::optional<PasteKey> key, bool presses, bool with_keyboard = true) {
    paste = std::make_unique<PickPaste>(
        with_keyboard ? std::make_unique<FakeKeyboard>(steps, key, presses) : nullptr, clipboard,
        [this] { ++unpressed; });
  }
};

TEST(PickPaste, PressesOnlyOnceThePickIsOfferedAndGivesBackOnlyOnceItIsRead) {
  Flow flow(kCtrlV, true);
  flow.paste->summoned(42);
  ASSERT_TRUE(flow.paste->paste());
  EXPECT_THAT(flow.steps,
              ElementsAre("remember", "key for 42", "offer as clipboard", "press v in 42"));
  flow.clipboard.read();
  EXPECT_THAT(flow.steps, ElementsAre("remember", "key for 42", "offer as clipboard",
                                      "press v in 42", "read", "give back"));
  EXPECT_EQ(flow.unpressed, 0);
}

TEST(PickPaste, ATerminalPastingPrimaryIsOfferedItAsWell) {
  Flow flow(paste_key_for("xterm", "XTerm"), true);
  flow.paste->summoned(7);
  ASSERT_TRUE(flow.paste->paste());
  EXPECT_THAT(flow.steps, ElementsAre("remember", "key for 7", "offer as clipboard and primary",
                                      "press Insert in 7"));
}

// The pick stays on the clipboard whenever it was not pasted: the user can still paste it.
TEST(PickPaste, WhatIsNotPastedStaysOnTheClipboard) {
  {
    SCOPED_TRACE("no way to press keys on this desktop");
    Flow flow(kCtrlV, true, false);
    flow.paste->summoned(42);
    EXPECT_FALSE(flow.paste->can_paste());
    EXPECT_FALSE(flow.paste->paste());
    EXPECT_THAT(flow.steps, IsEmpty()) << "not even the clipboard is read";
  }
  {
    SCOPED_TRACE("no window to paste into");
    Flow flow(std::nullopt, true);
    flow.paste->summoned(0);
    EXPECT_FALSE(flow.paste->paste());
    EXPECT_THAT(flow.steps, ElementsAre("remember", "key for 0"));
  }
  {
    SCOPED_TRACE("the key could not be pressed");
    Flow flow(kCtrlV, false);
    flow.paste->summoned(42);
    EXPECT_TRUE(flow.paste->paste());
    EXPECT_EQ(flow.unpressed, 1);
    EXPECT_THAT(flow.steps,
                ElementsAre("remember", "key for 42", "offer as clipboard", "press v in 42"));
  }
}

// A window is pasted into once: a second pick without a new summons has nowhere to go.
TEST(PickPaste, TheTargetIsUsedOnce) {
  Flow flow(kCtrlV, true);
  flow.paste->summoned(42);
  ASSERT_TRUE(flow.paste->paste());
  ASSERT_TRUE(flow.paste->paste());
  EXPECT_THAT(flow.steps,
              ElementsAre("remember", "key for 42", "offer as clipboard", "press v in 42",
                          "key for 0", "offer as clipboard", "press v in 0"));
}

TEST(PasteWayChoice, X11FirstThenThePortalElseNone) {
  const struct {
    bool x11, xtest, portal;
    PasteWay way;
  } cases[] = {
      {true, true, true, PasteWay::x11},
      {true, true, false, PasteWay::x11},
      // An X server without XTEST: the portal does not serve X11 windows.
      {true, false, true, PasteWay::none},
      {false, false, true, PasteWay::portal},
      {false, true, true, PasteWay::portal},
      {false, false, false, PasteWay::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x11 << c.xtest << c.portal);
    EXPECT_EQ(choose_paste_way(c.x11, c.xtest, c.portal), c.way);
  }
  EXPECT_EQ(make_paste_keyboard(PasteWay::none, {}), nullptr);
}

TEST(PasteKeys, TerminalsByTheirClassEverythingElseCtrlV) {
  const PasteKey ctrl_shift_v{.key = "v", .control = true, .shift = true};
  const PasteKey shift_insert{.key = "Insert", .shift = true, .primary = true};
  const struct {
    const char* instance;
    const char* window_class;
    PasteKey key;
  } cases[] = {
      {"gnome-terminal-server", "Gnome-terminal", ctrl_shift_v},
      {"konsole", "konsole", ctrl_shift_v},
      {"Alacritty", "Alacritty", ctrl_shift_v},
      {"kitty", "kitty", ctrl_shift_v},
      {"xfce4-terminal", "Xfce4-terminal", ctrl_shift_v},
      {"", "TILIX", ctrl_shift_v},
      {"xterm", "XTerm", shift_insert},
      {"urxvt", "URxvt", shift_insert},
      {"gedit", "Gedit", kCtrlV},
      {"Navigator", "firefox", kCtrlV},
      {"", "", kCtrlV},
      // A name that merely contains a terminal's is not that terminal.
      {"xterminal-notes", "Xterm-notes", kCtrlV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.instance) + " / " + c.window_class);
    EXPECT_EQ(paste_key_for(c.instance, c.window_class), c.key);
  }
}

}  // namespace
}  // namespace lanjian::gtk
