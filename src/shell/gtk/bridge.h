#pragma once

// The page's side of the core: the script message handlers "vault" and "shell" of a web
// view. A message is accepted only from a view of ours showing the page's own origin;
// answers are JSON text built in the JavaScript context the message came from, or the
// error text, so a page promise always settles.

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "lib/caller.h"
#include "lib/tasks.h"

namespace lanjian::gtk {

// A call of a page: the action, the payload's JSON text, and the page's window with the
// snapshot it holds.
using PageCall = std::function<Result<std::string>(std::string_view action,
                                                   std::optional<std::string_view>, const Caller&)>;
// The words of a failed call for the person reading the page; called on the main thread.
using FailureWords = std::function<std::string(const Failure&)>;

class Bridge {
 public:
  // Both run on tasks of `tasks`, never on the main thread: `vault` on its action's lane (it
  // may wait for a dialog or the store), `shell` (the updater) on the update lane.
  Bridge(Tasks& tasks, PageCall vault, PageCall shell, FailureWords words);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Registers both handlers on `view`'s own content manager (one per view, so a message
  // names its sender: the window labelled `window`). The bridge must outlive the view.
  void attach(WebKitWebView* view, std::string_view window);

 private:
  struct Sender;
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);
  void serve(const Sender& sender, JSCValue* value, WebKitScriptMessageReply* reply);

  Tasks& tasks_;
  PageCall vault_;
  PageCall shell_;
  FailureWords words_;
};

}  // namespace lanjian::gtk
