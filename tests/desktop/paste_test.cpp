// A pick pasted into the window the user came from, with real key events from the X server:
// a GTK text entry and a terminal receive the text, the clipboard gets back what it held,
// Shift+Enter only copies. The display has no window manager: the test gives the keyboard
// to the target window as a click would, and the application gives it back by itself.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "desktop/quick_fixture.h"

namespace lanjian::testing {
namespace {

constexpr const char* kUsersClipboard = "what the user had copied";

class Paste : public QuickWindowTest {
 protected:
  std::unique_ptr<Process> start() {
    auto app = launch();
    EXPECT_TRUE(eventually([&] { return main_window_viewable(*app); }));
    return app;
  }

  // A GTK text entry that owns the user's clipboard (and `selected` as PRIMARY), with the
  // keyboard.
  std::unique_ptr<Process> text_entry(const std::string& selected = {}) {
    std::vector<std::string> args = {"paste target", kUsersClipboard};
    if (!selected.empty()) args.push_back(selected);
    auto target = std::make_unique<Process>(PASTE_TARGET_PATH, args);
    EXPECT_EQ(target->read_line(), "ready");
    const auto window = x_.window(target->pid(), "paste target", 0);
    EXPECT_TRUE(window);
    if (window) x_.give_keyboard(window->id);
    EXPECT_TRUE(eventually([&] { return x_.clipboard_text() == kUsersClipboard; }));
    return target;
  }

  // Summons the quick window over the window that has the keyboard, searches and picks.
  void pick(const Process& app, const std::string& query, const std::string& key) {
    press("ctrl+alt+space");
    wait_for_quick_page(app);
    type(query);
    press(key);
    EXPECT_TRUE(eventually([&] { return quick_hidden(app); }));
  }
};

TEST_F(Paste, AGtkEntryReceivesThePickAndTheClipboardGetsBackWhatItHeld) {
  store_prompt("Greeting", "Hello from the quick window");
  const auto app = start();
  const auto target = text_entry();

  pick(*app, "greet", "Return");
  EXPECT_EQ(target->read_line(), "Hello from the quick window");
  EXPECT_TRUE(eventually([&] { return x_.clipboard_text() == kUsersClipboard; }))
      << "after the paste the clipboard holds " << x_.clipboard_text().value_or("nothing");

  // Shift+Enter copies only, and the keyboard is back in the entry at once: the user's own
  // Ctrl+V right after the pick pastes there, not into the quick window's search, and
  // nothing else arrives.
  pick(*app, "greet", "shift+Return");
  press("ctrl+v");
  EXPECT_EQ(target->read_line(), "Hello from the quick windowHello from the quick window");
  EXPECT_EQ(target->read_line(std::chrono::milliseconds(1500)), std::nullopt);
  EXPECT_EQ(x_.clipboard_text(), "Hello from the quick window");
}

TEST_F(Paste, ACopyOnlySettingCopiesAndLeavesTheEntryAlone) {
  store_prompt("Greeting", "Hello from the quick window");
  {
    Process cli(LANJIAN_CLI_PATH,
                {"--data-dir", data_dir().string(), "call", "settings",
                 R"({"tray":true,"update_mode":"download","backup":true,"backup_dir":"",)"
                 R"("theme":"system","locale":"zh","after_pick":"copy"})"});
    ASSERT_EQ(cli.finish().status, 0);
  }
  const auto app = start();
  const auto target = text_entry();
  pick(*app, "greet", "Return");
  EXPECT_TRUE(eventually([&] { return x_.clipboard_text() == "Hello from the quick window"; }));
  EXPECT_EQ(target->read_line(std::chrono::milliseconds(1500)), std::nullopt);
}

// The picker's search and the text it pastes take PRIMARY; `{{selection}}` is what the user
// had selected when the picker was summoned.
TEST_F(Paste, TheSelectionFieldFillsInWhatWasSelectedBeforeTheSummons) {
  store_prompt("Quote", "Re: {{selection}}");
  const auto app = start();
  const auto target = text_entry("the words selected before");
  press("ctrl+alt+space");
  wait_for_quick_page(*app);
  // Selecting the query makes it PRIMARY now.
  type("quote");
  press("shift+Home");
  press("Return");
  EXPECT_EQ(target->read_line(), "Re: the words selected before");
}

// xterm pastes with Shift+Insert, and what it pastes is the PRIMARY selection; Ctrl+V would
// reach the program inside as a control character.
TEST_F(Paste, ATerminalGetsItsOwnPasteKey) {
  store_prompt("Command", "echo pasted-into-xterm");
  const auto app = start();
  const auto clipboard_owner = text_entry();
  const auto typed = temp_.path() / "typed";
  Process terminal(XTERM_PATH, {"-T", "paste terminal", "-geometry", "60x5+10+120", "-e", "sh",
                                "-c", "stty -icanon -echo; exec cat > '" + typed.string() + "'"});
  std::optional<Window> window;
  ASSERT_TRUE(eventually([&] { return (window = x_.named("paste terminal")).has_value(); }));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(typed); }));
  x_.give_keyboard(*window);

  pick(*app, "command", "Return");
  const auto contents = [&] {
    std::ifstream file(typed, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  EXPECT_TRUE(eventually([&] { return contents() == "echo pasted-into-xterm"; }))
      << "the terminal received: " << contents();
  EXPECT_TRUE(eventually([&] { return x_.clipboard_text() == kUsersClipboard; }));
}

}  // namespace
}  // namespace lanjian::testing
