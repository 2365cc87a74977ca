/*
 * Runs real web views on the page served through the application's scheme, posting messages from
 * page scripts and checking what the bridge answers. One ephemeral web context is shared by the
 * suite, and each test gets a Bridge whose handlers are fakes: the vault handler records and
 * echoes, the shell handler records its thread and can hold downloads until released. Tests turn
 * GTK's main loop on this thread with pump_until and run_script, so answers from worker tasks only
 * land while the loop is turning. Teardown releases held downloads, destroys the windows, waits
 * for tasks and pumps once more.
 */
#include "shell/gtk/page_view.h"
#include "failure_text.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtk/main_loop_driver.h"
#include "shell/gtk/page_origin.h"
#include "shell/gtk/page_scheme.h"

namespace lanjian::gtk {
namespace {

// Two distinct refusal texts, so a rejected promise shows which handler answered it.
constexpr const char* kRefusal = "示例：这个操作被拒绝";
constexpr const char* kShellRefusal = "示例：外壳操作不可用";

// One web context for the suite, serving the page as the application does; a fake core
// behind the bridge that records every call and echoes it back as JSON text.
class PageViewTest : public ::testing::Test {
 protected:
  // GTK must initialise before any widget or web view exists; the ephemeral context keeps no
  // website data on disk between runs and lives for the whole suite.
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    context_ = webkit_web_context_new_ephemeral();
    register_page_scheme(context_);
  }

  // The first handler answers the page's vault messages, the second its shell messages, and the
  // third turns a Failure into the text the page's promise is rejected with.
  PageViewTest()
      : bridge_(
            tasks_,
            [this](std::string_view action, std::optional<std::string_view> payload,
                   const Caller& caller) -> Result<std::string> {
              {
                // Handlers may run on worker threads, so calls_ is only touched under mutex_.
                std::lock_guard lock(mutex_);
                calls_.emplace_back(action);
              }
              if (action == "refuse") return fail_text(kRefusal);
              // Example: action echo with payload {"a":1} from window main answers
              // {"action":"echo","payload":{"a":1},"window":"main"}; with no payload the bare word
              // none is spliced in.
              return R"({"action":")" + std::string(action) + R"(","payload":)" +
                     std::string(payload.value_or("none")) + R"(,"window":")" +
                     std::string(caller.window) + "\"}";
            },
            [this](std::string_view action, std::optional<std::string_view>,
                   const Caller&) -> Result<std::string> {
              // A unique_lock because the download wait releases the mutex while blocked; the
              // thread id is recorded before any branch, so even a refused action shows where it
              // ran.
              std::unique_lock lock(mutex_);
              shell_threads_.push_back(std::this_thread::get_id());
              // A download holds its worker until the test lets it go.
              if (action == "download")
                downloads_released_.wait(lock, [this] { return released_; });
              if (action == "selection") return std::string(R"("选中的文字")");
              return fail_text(kShellRefusal);
            },
            // The words of a failure: here its text, so the page's rejection shows which.
            [](const Failure& failure) { return said(failure); }) {}

  ~PageViewTest() override {
    // Downloads are released before wait_idle, which would otherwise block on workers that nothing
    // lets go.
    release_downloads();
    for (GtkWidget* window : windows_) gtk_widget_destroy(window);
    // The answers of calls still running go to the main loop; let them land first.
    tasks_.wait_idle();
    pump_for(std::chrono::milliseconds(50));
  }

  // Returns a copy taken under the lock, so callers can scan it while handlers keep appending.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  void release_downloads() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    downloads_released_.notify_all();
  }

  bool called(std::string_view action) {
    const auto seen = calls();
    return std::find(seen.begin(), seen.end(), action) != seen.end();
  }

  // A view in a window, as the application shows it, once the page has asked for its
  // first snapshot.
  WebKitWebView* own_page() {
    // The view is named main, which the echo handler reports back as caller.window.
    WebKitWebView* view = create_page_view(context_, nullptr, bridge_, "main", "index.html");
    show(view);
    // The page's first snapshot call shows its script has loaded and the bridge answers, so tests
    // can post straight away.
    EXPECT_TRUE(pump_until([&] { return called("snapshot"); }));
    return view;
  }

  void show(WebKitWebView* view) {
    // Each window is kept in windows_ so the destructor destroys it together with the view inside.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    windows_.push_back(window);
  }

  // Shared by every test of the suite and set once in SetUpTestSuite.
  static WebKitWebContext* context_;
  // Declared before bridge_ so it is constructed first, since the bridge's constructor receives
  // it.
  Tasks tasks_;
  Bridge bridge_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> shell_threads_;
  std::condition_variable downloads_released_;
  // The condition downloads_released_ waits on; read and written only under mutex_.
  bool released_ = false;
  std::vector<GtkWidget*> windows_;
};

WebKitWebContext* PageViewTest::context_ = nullptr;

TEST_F(PageViewTest, AnswersThePageWithJsonTextOrTheErrorText) {
  WebKitWebView* view = own_page();
  const struct {
    const char* body;
    std::string expected;
  } cases[] = {
      {R"(const answer = await window.webkit.messageHandlers.vault.postMessage(
            JSON.stringify({action: 'echo', payload: {b: [1, '笺'], a: null}}));
          return typeof answer + ' ' + answer;)",
       R"(string {"action":"echo","payload":{"b":[1,"笺"],"a":null},"window":"main"})"},
      {R"(try {
            await window.webkit.messageHandlers.vault.postMessage(JSON.stringify({action: 'refuse'}));
            return 'answered';
          } catch (error) { return 'rejected ' + (error.message ?? error); })",
       std::string("rejected ") + kRefusal},
      {R"(try {
            await window.webkit.messageHandlers.shell.postMessage(JSON.stringify({action: 'check'}));
            return 'answered';
          } catch (error) { return 'rejected ' + (error.message ?? error); })",
       std::string("rejected ") + kShellRefusal},
      {R"(try {
            await window.webkit.messageHandlers.vault.postMessage(JSON.stringify({payload: 1}));
            return 'answered';
          } catch (error) { return 'rejected ' + (error.message ?? error); })",
       R"(rejected 页面消息缺少文本字段 "action")"},
  };
  // The first case also checks that the answer reaches the page as a string, compacted, with keys
  // in the order the page wrote them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(run_script(view, c.body), c.expected);
  }
}

// The updater's calls wait for the network and the disk: never on the main thread, which
// keeps the windows responsive meanwhile.
TEST_F(PageViewTest, TheShellsCallsRunOnAWorker) {
  WebKitWebView* view = own_page();
  EXPECT_EQ(run_script(view, R"(try {
      await window.webkit.messageHandlers.shell.postMessage(
          JSON.stringify({action: 'check', payload: {timeout: 15000}}));
      return 'answered';
    } catch (error) { return 'rejected ' + (error.message ?? error); })"),
            std::string("rejected ") + kShellRefusal);
  // run_script has returned, so the one shell call has finished and recorded its thread, which
  // must differ from this test thread that turns the main loop.
  std::lock_guard lock(mutex_);
  ASSERT_EQ(shell_threads_.size(), 1u);
  EXPECT_NE(shell_threads_[0], std::this_thread::get_id());
}

// A template's `{{selection}}` is answered while downloads hold every worker of the updater.
TEST_F(PageViewTest, TheSelectionDoesNotWaitForTheUpdater) {
  WebKitWebView* view = own_page();
  // Three downloads are posted without awaiting and stay blocked in their workers; the selection
  // must still resolve before the five-second timer wins the race.
  EXPECT_EQ(run_script(view, R"(
      const shell = window.webkit.messageHandlers.shell;
      for (let at = 0; at < 3; ++at) {
        shell.postMessage(JSON.stringify({action: 'download'})).catch(() => {});
      }
      const waited = new Promise((resolve) => setTimeout(() => resolve('waited'), 5000));
      return await Promise.race([shell.postMessage(JSON.stringify({action: 'selection'})), waited]);)"),
            R"("选中的文字")");
  // Released here too so the blocked workers can end before teardown begins.
  release_downloads();
}

TEST_F(PageViewTest, RefusesMessagesFromAPageOfAnotherOrigin) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Built by hand and attached to the bridge directly, so the view differs from own_page mainly in
  // the origin of what it loads.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  bridge_.attach(view, "main");
  show(view);
  webkit_web_view_load_html(view, "<!doctype html><title>loaded</title>", "http://foreign.test/");
  // Waiting for the title means the foreign document has loaded before any script runs in it.
  ASSERT_TRUE(pump_until(
      [&] { return std::string_view(webkit_web_view_get_title(view) ?: "") == "loaded"; }));

  EXPECT_EQ(run_script(view, R"(try {
      await window.webkit.messageHandlers.vault.postMessage(JSON.stringify({action: 'snapshot'}));
      return 'answered';
    } catch (error) { return 'rejected ' + (error.message ?? error); })"),
            "rejected " + zh(fail(ErrorCode::foreign_sender)));
  // Waiting for every task first means no pending call can still be recorded after the check.
  tasks_.wait_idle();
  EXPECT_TRUE(calls().empty());
}

TEST_F(PageViewTest, StaysOnItsOwnOriginAndOpensNoWindows) {
  WebKitWebView* view = own_page();
  // window.open returning null shows no new window was created.
  EXPECT_EQ(run_script(view, "return String(window.open('https://lanjian.invalid/'));"), "null");
  // The script returns at once; whether the navigation is refused only shows after the loop has
  // been pumped.
  run_script(view, "location.href = 'https://lanjian.invalid/'; return '';");
  // Give a refused navigation every chance to have happened anyway.
  pump_for(std::chrono::milliseconds(500));
  // Both the page's own location and the view's URI must still be the served index.html.
  EXPECT_EQ(run_script(view, "return location.href;"), page_url("index.html"));
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), page_url("index.html"));
}

TEST_F(PageViewTest, ServesThePageUnderItsSecurityPolicy) {
  WebKitWebView* view = own_page();
  // The page's own script ran (it asked for a snapshot); a script added inline did not.
  EXPECT_EQ(run_script(view, R"(
      const script = document.createElement('script');
      script.textContent = 'window.inlineRan = true;';
      document.head.appendChild(script);
      return window.inlineRan === true ? 'ran' : 'blocked';)"),
            "blocked");
  // The page was served and parsed as HTML, not as plain text.
  EXPECT_EQ(run_script(view, "return document.contentType;"), "text/html");
}

TEST_F(PageViewTest, CopiesToTheSystemClipboard) {
  WebKitWebView* view = own_page();
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // Seeded with other text so a match afterwards can only come from the page's write.
  gtk_clipboard_set_text(clipboard, "before", -1);
  EXPECT_EQ(run_script(view, R"(
      await navigator.clipboard.writeText('复制的提示词 ✓');
      return 'written';)"),
            "written");
  std::string copied;
  // Polled because the clipboard may only hold the text after the main loop has turned; copied
  // keeps the last text seen for the failure message.
  EXPECT_TRUE(pump_until([&] {
    char* text = gtk_clipboard_wait_for_text(clipboard);
    copied = text ? text : "";
    g_free(text);
    return copied == "复制的提示词 ✓";
  })) << copied;
}

}  // namespace
}  // namespace lanjian::gtk
