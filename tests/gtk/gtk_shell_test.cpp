/*
 * Tests the GTK shell as the core drives it: each call to the shell runs on a worker thread
 * through from_worker while the test thread turns the GLib main loop, so the shell's windows, web
 * views and dialogs stay on the main thread. The fixture wires a Bridge whose first handler counts
 * page calls in calls_, and a close rule that records labels and answers hide. backups_ supplies
 * the shell's backups folder. Tests wait for page calls before scripting the views, then drive
 * events, selections, close requests and file choosers and check what the pages and GTK widgets
 * show.
 */
#include "shell/gtk/gtk_shell.h"
#include "failure_text.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtk/main_loop_driver.h"
#include "shell/gtk/glib_handles.h"
#include "support/temp_dir.h"

namespace lanjian::gtk {
namespace {

// The title here is what window_titled looks for to find the main window in the tests below.
WindowOptions main_options() {
  return WindowOptions{.label = "main",
                       .page = "index.html",
                       .title = "岚笺",
                       .width = 980,
                       .height = 720,
                       .min_width = 640,
                       .min_height = 480};
}

// The shell as the core uses it: called from worker threads while the main loop turns.
class GtkShellTest : public ::testing::Test {
 protected:
  // One application for the suite: GLib does not let a process register a second one while
  // the first is still exported on the bus.
  static void SetUpTestSuite() {
    // gtk_init_check returns false without a display, so setup stops here before any GTK object is
    // made.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    application_ = gtk_application_new("app.lanjian.shelltest", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(application_), nullptr, nullptr));
  }

  // Members are built in declaration order, so tasks_, calls_, closes_ and backups_ already exist
  // when bridge_ and shell_ take them or capture this.
  GtkShellTest()
      : bridge_(
            tasks_,
            [this](std::string_view, std::optional<std::string_view>,
                   const Caller&) -> Result<std::string> {
              // Each page's call to the core lands here; tests wait for calls_ to reach the number
              // of created windows as the sign that their pages have loaded.
              ++calls_;
              return std::string("{}");
            },
            [](std::string_view, std::optional<std::string_view>, const Caller&)
                -> Result<std::string> { return fail_text("no shell operations here"); },
            zh),
        shell_(application_, bridge_,
               ShellEvents{.close =
                               [this](std::string_view label) {
                                 closes_.emplace_back(label);
                                 // Hiding rather than destroying lets the close test find the
                                 // window afterwards and show it again.
                                 return CloseOutcome::hide;
                               },
                           .quit = [] {},
                           .tray = [](TrayItem) {},
                           .backups_folder = [this] { return backups_; }}) {}

  ~GtkShellTest() override {
    // The list is fetched again each turn because destroying a window removes it from the
    // application's list, which leaves the old node unusable.
    for (GList* window = gtk_application_get_windows(application_); window;
         window = gtk_application_get_windows(application_)) {
      gtk_widget_destroy(GTK_WIDGET(window->data));
    }
    // Queued tasks finish and the loop turns briefly before the next test, which shares the same
    // application.
    tasks_.wait_idle();
    pump_for(std::chrono::milliseconds(50));
  }

  // Runs `work` on a thread of its own, turning the main loop until it is done.
  void from_worker(const std::function<void()>& work) {
    // Atomic because the worker writes it while the pump predicate reads it on the test thread.
    std::atomic<bool> done = false;
    std::thread worker([&] {
      work();
      done = true;
    });
    // EXPECT rather than ASSERT so join always runs; a joinable std::thread that is destroyed ends
    // the program. An ASSERT inside work only returns from the worker's lambda.
    EXPECT_TRUE(pump_until([&] { return done.load(); }));
    worker.join();
  }

  GtkWindow* window_titled(const std::string& title) {
    for (GList* window = gtk_application_get_windows(application_); window; window = window->next) {
      // Returns the first window whose title matches exactly.
      if (title == gtk_window_get_title(GTK_WINDOW(window->data))) {
        return GTK_WINDOW(window->data);
      }
    }
    return nullptr;
  }

  WebKitWebView* view_of(GtkWindow* window) {
    // The window's single child is taken as its web view.
    return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
  }

  static GtkApplication* application_;
  Tasks tasks_;
  // Read by pump predicates on the test thread while the bridge handler increments it.
  std::atomic<int> calls_ = 0;
  Bridge bridge_;
  std::vector<std::string> closes_;
  std::filesystem::path backups_;
  GtkShell shell_;
};

GtkApplication* GtkShellTest::application_ = nullptr;

TEST_F(GtkShellTest, TheChangeEventReachesEveryWindowHiddenOnesIncluded) {
  from_worker([&] {
    ASSERT_TRUE(shell_.create_window(main_options()));
    ASSERT_TRUE(shell_.create_window(quick_window_options()));
  });
  // Both pages have started and asked the core for their snapshot.
  ASSERT_TRUE(pump_until([&] { return calls_ >= 2; }));
  // The quick window is hidden before listeners are added, so it is still a hidden window when the
  // events arrive.
  from_worker([&] { ASSERT_TRUE(shell_.window("quick", WindowOp::hide)); });
  GtkWindow* quick = window_titled("岚笺 · 快速复制");
  ASSERT_NE(quick, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(quick)));

  const std::vector<WebKitWebView*> views = {view_of(window_titled("岚笺")), view_of(quick)};
  for (WebKitWebView* view : views) {
    // Each listener records the event's sender, or none when the detail is null.
    ASSERT_EQ(run_script(view, R"(
        window.changes = [];
        window.addEventListener('vault-changed', (event) => {
          window.changes.push(event.detail === null ? 'none' : event.detail.sender);
        });
        return 'listening';)"),
              "listening");
  }
  // Caused by no window (a sync), then by the quick window's call.
  from_worker([&] {
    // An empty sender is heard as a null detail, and the quick sender as quick, in the order they
    // were emitted: none,quick.
    ASSERT_TRUE(shell_.emit("vault-changed", ""));
    ASSERT_TRUE(shell_.emit("vault-changed", "quick"));
  });
  for (WebKitWebView* view : views) {
    EXPECT_TRUE(pump_until(
        [&] { return run_script(view, "return window.changes.join();") == "none,quick"; }));
  }
}

// A download's progress goes to the one window that asked, its detail intact.
TEST_F(GtkShellTest, AnEventWithDetailReachesOnlyTheNamedWindow) {
  from_worker([&] {
    ASSERT_TRUE(shell_.create_window(main_options()));
    ASSERT_TRUE(shell_.create_window(quick_window_options()));
  });
  ASSERT_TRUE(pump_until([&] { return calls_ >= 2; }));
  const std::vector<WebKitWebView*> views = {view_of(window_titled("岚笺")),
                                             view_of(window_titled("岚笺 · 快速复制"))};
  for (WebKitWebView* view : views) {
    ASSERT_EQ(run_script(view, R"(
        window.heard = [];
        window.addEventListener('update-progress', (event) => window.heard.push(event.detail));
        return 'listening';)"),
              "listening");
  }
  from_worker([&] {
    shell_.post_event_to("main", "update-progress", R"({"done":5,"total":10})");
    // No window has this label; neither view may hear the second progress value.
    shell_.post_event_to("nowhere", "update-progress", R"({"done":6,"total":10})");
  });
  EXPECT_TRUE(pump_until([&] {
    return run_script(views[0], "return JSON.stringify(window.heard);") ==
           R"([{"done":5,"total":10}])";
  }));
  // Checked once, after the main view has heard its event, rather than pumped.
  EXPECT_EQ(run_script(views[1], "return JSON.stringify(window.heard);"), "[]");
}

// `{{selection}}`: the quick window's is what was selected when it was summoned, the main
// window's what is selected now; nothing selected is an empty text.
TEST_F(GtkShellTest, TheSelectionIsTheSummonsOneForThePickerAndTheCurrentOneElsewhere) {
  GtkClipboard* primary = gtk_clipboard_get(GDK_SELECTION_PRIMARY);
  // Clearing the primary selection makes the main window's first answer an empty text.
  gtk_clipboard_clear(primary);
  from_worker([&] {
    ASSERT_TRUE(shell_.create_window(main_options()));
    WindowOptions quick = quick_window_options();
    // The quick window starts hidden so that showing it below is the summons.
    quick.hidden = true;
    ASSERT_TRUE(shell_.create_window(quick));
    EXPECT_EQ(shell_.selection_for("main"), "");
  });
  gtk_clipboard_set_text(primary, "selected before the summons", -1);
  from_worker([&] { ASSERT_TRUE(shell_.window("quick", WindowOp::show)); });
  // Gives the shell time to take the selection at the summons before it changes.
  pump_for(std::chrono::milliseconds(100));
  gtk_clipboard_set_text(primary, "selected since", -1);
  from_worker([&] {
    EXPECT_EQ(shell_.selection_for("quick"), "selected before the summons");
    EXPECT_EQ(shell_.selection_for("main"), "selected since");
  });
}

TEST_F(GtkShellTest, ACloseRequestAsksTheCloseRuleAndAppliesItsAnswer) {
  from_worker([&] {
    ASSERT_TRUE(shell_.create_window(main_options()));
    ASSERT_TRUE(shell_.window("main", WindowOp::close));
  });
  // Closing through a window operation goes through the close rule, which records the label.
  ASSERT_TRUE(pump_until([&] { return !closes_.empty(); }));
  EXPECT_EQ(closes_, std::vector<std::string>{"main"});
  GtkWindow* main = window_titled("岚笺");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(main)));

  from_worker([&] { ASSERT_TRUE(shell_.window("main", WindowOp::show)); });
  // from_worker has already turned the loop until show returned, so visibility is checked
  // directly.
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(main)));
}

TEST_F(GtkShellTest, OneWindowALabelAndNoneForAnUnknownLabel) {
  from_worker([&] {
    ASSERT_TRUE(shell_.create_window(quick_window_options()));
    // Creating a second window with the same label leaves the first as the only one; the count
    // below confirms it.
    ASSERT_TRUE(shell_.create_window(quick_window_options()));
    EXPECT_TRUE(shell_.has_window("quick"));
    EXPECT_FALSE(shell_.has_window("main"));
    const auto missing = shell_.window("main", WindowOp::show);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), fail(ErrorCode::no_window, "main"));
  });
  EXPECT_EQ(g_list_length(gtk_application_get_windows(application_)), 1u);
}

// The file chooser the shell shows (GTK's own dialog where no desktop portal answers).
GtkFileChooserDialog* shown_file_chooser() {
  // The list must be freed but its windows are not; the last visible file chooser dialog in it is
  // returned.
  GList* toplevels = gtk_window_list_toplevels();
  GtkFileChooserDialog* found = nullptr;
  for (GList* window = toplevels; window; window = window->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(window->data) &&
        gtk_widget_get_visible(GTK_WIDGET(window->data))) {
      found = GTK_FILE_CHOOSER_DIALOG(window->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

// A worker asks for a dialog and waits; the dialog runs on the main thread, whose loop goes
// on, and the worker gets the user's answer.
TEST_F(GtkShellTest, DialogsRunOnTheMainThreadWhileTheWorkerWaits) {
  testing::TempDir folder;
  const struct {
    const char* name;
    bool save;
    bool accept;
  } cases[] = {
      {"folder picked", false, true},
      {"folder picker cancelled", false, false},
      {"file saved", true, true},
      {"save cancelled", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> done = false;
    // Starts as a successful empty answer; the worker overwrites it.
    Result<std::optional<std::string>> answer = std::optional<std::string>();
    std::thread worker([&] {
      // The worker blocks here until the dialog answers on the main thread.
      answer = c.save ? shell_.save_file("岚笺-2026-12-13.md") : shell_.pick_folder("选择备份目录");
      done = true;
    });
    GtkFileChooserDialog* dialog = nullptr;
    // The predicate stores the dialog it finds, so the loop stops with dialog set.
    ASSERT_TRUE(pump_until([&] { return (dialog = shown_file_chooser()) != nullptr; }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), c.save ? "导出提示词" : "选择备份目录");
    if (c.save) {
      char* proposed = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
      EXPECT_STREQ(proposed, "岚笺-2026-12-13.md");
      g_free(proposed);
    }
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.path().c_str());
    // Lets the chooser read the folder before a name or selection is set in it.
    pump_for(std::chrono::milliseconds(200));
    if (c.save) {
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "导出.md");
    } else {
      gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), folder.path().c_str());
    }
    // The worker must still be waiting while the dialog is open.
    EXPECT_FALSE(done);
    gtk_dialog_response(GTK_DIALOG(dialog), c.accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(pump_until([&] { return done.load(); }));
    worker.join();
    ASSERT_TRUE(answer) << answer.error();
    if (!c.accept) {
      EXPECT_EQ(*answer, std::nullopt);
    } else if (c.save) {
      // A saved file comes back as the chosen folder joined with the typed name.
      EXPECT_EQ(*answer, (folder.path() / "导出.md").string());
    } else {
      // The folder picker answers with the folder that was selected.
      EXPECT_EQ(*answer, folder.path().string());
    }
  }
}

// The page's chooser of one file, the restore file's, opens where the owner's backups are
// (before the first backup, the folder above them) and hands the page what was chosen.
TEST_F(GtkShellTest, TheRestoreFileChooserOpensInTheOwnersBackups) {
  testing::TempDir root;
  // Only acct-1 has a backup; acct-2 is never created, so its chooser opens in the folder above
  // it.
  const std::filesystem::path backup = root.path() / "acct-1" / "2026-12-13T09-00-00";
  std::filesystem::create_directories(backup);
  std::ofstream(backup / "restore.json") << "{}";
  from_worker([&] { ASSERT_TRUE(shell_.create_window(main_options())); });
  ASSERT_TRUE(pump_until([&] { return calls_ >= 1; }));
  WebKitWebView* view = view_of(window_titled("岚笺"));
  const struct {
    const char* name;
    std::filesystem::path owner;
    std::filesystem::path opens_in;
    bool accept;
  } cases[] = {
      {"chosen", root.path() / "acct-1", root.path() / "acct-1", true},
      {"cancelled", root.path() / "acct-1", root.path() / "acct-1", false},
      {"no backup yet", root.path() / "acct-2", root.path(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // backups_folder hands the shell this owner's folder the next time the page asks for a file.
    backups_ = c.owner;
    // Clicking a file input makes the page ask the shell for a file chooser; the change listener
    // records the chosen name.
    ASSERT_EQ(run_script(view, R"(
        const input = document.createElement('input');
        input.type = 'file';
        input.accept = '.json,application/json';
        window.chosen = 'nothing';
        input.addEventListener('change', () => { window.chosen = input.files[0].name; });
        document.body.append(input);
        input.click();
        return 'asked';)"),
              "asked");
    GtkFileChooserDialog* dialog = nullptr;
    ASSERT_TRUE(pump_until([&] { return (dialog = shown_file_chooser()) != nullptr; }));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "选择备份中的 restore.json");
    // GTK shows the folder once it has read it.
    const auto current = [&] {
      // GText owns the returned string, which may be null until GTK has read the folder.
      const GText folder(gtk_file_chooser_get_current_folder(chooser));
      return std::string(folder ? folder.get() : "(none)");
    };
    EXPECT_TRUE(pump_until([&] { return current() == c.opens_in.string(); })) << current();
    if (c.accept) {
      ASSERT_TRUE(gtk_file_chooser_select_filename(chooser, (backup / "restore.json").c_str()));
      pump_for(std::chrono::milliseconds(200));
    }
    gtk_dialog_response(GTK_DIALOG(dialog), c.accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    // Waits for the dialog to close so the next case cannot find this one.
    ASSERT_TRUE(pump_until([&] { return shown_file_chooser() == nullptr; }));
    // A cancelled chooser fires no change, so the page keeps its marker.
    const char* expected = c.accept ? "restore.json" : "nothing";
    EXPECT_TRUE(pump_until([&] { return run_script(view, "return window.chosen;") == expected; }))
        << run_script(view, "return window.chosen;");
  }
}

}  // namespace
}  // namespace lanjian::gtk
